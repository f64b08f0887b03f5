// The base of the test environments that wrap another one: passes every call
// on, knows the path each descriptor was opened from, and shows each call
// to the wrapper twice, before (where it may make the call fail or write
// short) and after (with its outcome). A wrapper overrides those two, so a
// new FileSystemEnv call needs adding here only.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "platform/dos/host_fs.h"

namespace platform::testing {

struct CallOutcome {
  HostCall call;
  const std::string& path;  // the path, or the one the descriptor was opened from
  int fd = -1;              // the descriptor the call used or an open gave
  int flags = 0;            // an open's flags
  bool failed = false;
  int error = 0;            // errno of a failed call
  bool shortWrite = false;  // a write that put down fewer bytes than asked
  std::string from = {};    // a rename: the path renamed (`path` is the one renamed over)
};

class PathTrackingEnv : public ForwardingEnv {
 public:
  explicit PathTrackingEnv(FileSystemEnv& target) : ForwardingEnv(target) {}

  // The path `fd` was opened from ("" when it was not opened here).
  const std::string& PathOf(int fd) const;
  // The path a call names, with /proc/self/fd/N taken as descriptor N's.
  std::string Tracked(const std::string& path) const;
  // Descriptors opened through this environment and not closed yet.
  size_t OpenDescriptors() const { return fdPaths_.size(); }

  int Open(const std::string& path, int flags, mode_t mode, int* error) override;
  ssize_t Read(int fd, void* buffer, size_t count, int* error) override;
  ssize_t Write(int fd, const void* buffer, size_t count, int* error) override;
  int Close(int fd, int* error) override;
  int Fsync(int fd, int* error) override;
  int Stat(const std::string& path, struct stat* info, int* error) override;
  int Fstat(int fd, struct stat* info, int* error) override;
  int Futimens(int fd, const struct timespec times[2], int* error) override;
  int Ftruncate(int fd, off_t length, int* error) override;
  int ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) override;
  off_t Lseek(int fd, off_t offset, int whence, int* error) override;
  int CurrentDirectory(std::string* path, int* error) override;
  int Lstat(const std::string& path, struct stat* info, int* error) override;
  int Fcntl(int fd, int command, int argument, int* error) override;
  int Poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds, int* error) override;
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override;
  int Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) override;
  int Renameat(int directory, const std::string& from, const std::string& to, int* error) override;
  int Unlinkat(int directory, const std::string& name, int* error) override;
  int Linkat(int directory, const std::string& from, const std::string& to, int* error) override;
  int Fchmod(int fd, mode_t mode, int* error) override;
  int Fchown(int fd, uid_t owner, gid_t group, int* error) override;
  int Flock(int fd, int operation, int* error) override;
  int StartWriteback(int fd, int* error) override;
  int Fallocate(int fd, off_t offset, off_t length, int* error) override;

 protected:
  // What happens to a call instead of (or beside) passing it on.
  struct Verdict {
    int error = 0;                     // not 0: the call fails with this errno
    std::optional<size_t> shortBytes;  // a write puts down at most this many bytes
  };
  virtual Verdict Before(HostCall /*call*/, const std::string& /*path*/) { return {}; }
  virtual void After(const CallOutcome& /*outcome*/) {}

 private:
  template <typename Result, typename Call>
  Result Pass(HostCall call, const std::string& path, int fd, int* error, Call passOn, std::string from = {});
  // A name relative to an open directory, as the path the directory was opened from and the name.
  std::string PathIn(int directory, const std::string& name) const { return PathOf(directory) + "/" + name; }

  std::map<int, std::string> fdPaths_;
};

}  // namespace platform::testing
