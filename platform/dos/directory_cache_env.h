// The directory cache beneath the DOS name lookup, as a layer of the
// file-system seam: the last directory listed is answered again while the
// directory's identity and change times stay as they were (looked at with a
// stat before every use), and it follows this process's own changes in a
// directory (a file created, renamed, removed or given a second name
// through a directory descriptor), so the lookup does not list the
// directory again after each of them. A change by anyone else changes the
// directory's times, and the next use lists it again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dos/host_fs.h"

namespace platform {

class DirectoryCacheEnv : public ForwardingEnv {
 public:
  explicit DirectoryCacheEnv(FileSystemEnv& target) : ForwardingEnv(target) {}

  int Open(const std::string& path, int flags, mode_t mode, int* error) override;
  int Close(int fd, int* error) override;
  int CloseInBackground(int fd, int* error) override;
  int ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) override;
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override;
  int Renameat(int directory, const std::string& from, const std::string& to, int* error) override;
  // Both names stay: only the files behind them change places.
  int Exchangeat(int directory, const std::string& from, const std::string& to, int* error) override;
  int Unlinkat(int directory, const std::string& name, int* error) override;
  int Linkat(int directory, const std::string& from, const std::string& to, int* error) override;

 private:
  // Identity and change times of a listed directory.
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    struct timespec changed {};
    bool operator==(const Stamp& other) const;
  };

  bool StampOf(const std::string& directory, Stamp& stamp);
  // Whether the kept listing is of the directory open as `directory`, as it
  // is now (just before a change this process makes in it).
  bool CurrentFor(int directory);
  // After a change made in a directory: the kept listing follows it, with
  // the directory's new stamp, when it was current just before; otherwise it
  // is forgotten. Answers whether it is kept.
  bool KeepAfterOwnChange(bool wasCurrent);
  void AddEntry(const std::string& name);
  void RemoveEntry(const std::string& name);

  bool valid_ = false;
  std::string directory_;  // the path it was listed under
  Stamp stamp_;
  std::vector<std::string> entries_;
  std::map<int, std::string> openDirectories_;  // directory descriptors by the path they were opened under
};

}  // namespace platform
