// The disk cache beneath the DOS requests, as a layer of the file-system
// seam: every descriptor it learns of gets a buffered file of its own
// (buffered_file.h), which holds the rules of read-ahead, write-behind into
// reserved space and the writeback's steps.
//
// What the layer adds is what no one file can know:
//  - what a descriptor is: it is told by the fstat that follows its open
//    (the DOS layer makes one after every open); a descriptor written or
//    read before any fstat is examined then. Until then it passes through;
//  - the registry of open files by identity (device, inode): a file with
//    more than one descriptor is settled whole, every call on one of them
//    first settling the others (so a reader sees what another descriptor
//    wrote), and bytes read ahead are given up when another descriptor of
//    the file writes to it or cuts it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>

#include "platform/dos/buffered_file.h"
#include "platform/dos/host_fs.h"

namespace platform {

class BufferingEnv : public ForwardingEnv {
 public:
  // `readAheadBytes` 0: reads are not buffered; `writeBehind` false: writes
  // are not.
  BufferingEnv(FileSystemEnv& target, size_t readAheadBytes, bool writeBehind);
  // The descriptors stay open: the layer only lets go of them, without a
  // host call (its target may be gone); what still waits in a buffer is
  // dropped.
  ~BufferingEnv() override;

  // Writes out what waits on `fd` and answers the errno of a write-out that
  // lost bytes written to it (0: every byte written reached the file).
  int LostWrites(int fd);

  int Open(const std::string& path, int flags, mode_t mode, int* error) override;
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override;
  ssize_t Read(int fd, void* buffer, size_t count, int* error) override;
  ssize_t Write(int fd, const void* buffer, size_t count, int* error) override;
  int Close(int fd, int* error) override;
  int CloseInBackground(int fd, int* error) override;
  int Fstat(int fd, struct stat* info, int* error) override;
  off_t Lseek(int fd, off_t offset, int whence, int* error) override;
  int Ftruncate(int fd, off_t length, int* error) override;
  int Fsync(int fd, int* error) override;
  int Futimens(int fd, const struct timespec times[2], int* error) override;
  int Fchmod(int fd, mode_t mode, int* error) override;
  int Fchown(int fd, uid_t owner, gid_t group, int* error) override;
  int Flock(int fd, int operation, int* error) override;
  int StartWriteback(int fd, int* error) override;
  int Fallocate(int fd, off_t offset, off_t length, int* error) override;
  int Fcntl(int fd, int command, int argument, int* error) override;

 private:
  // A descriptor the layer knows, and the file made for it once it is known
  // what it is.
  struct Known {
    int fd = -1;
    bool forWriting = false;
    off_t offset = 0;  // the host offset while there is no file yet
    bool identified = false;  // (device, inode) are the file's
    uint64_t device = 0;
    uint64_t inode = 0;
    bool shared = false;  // the file has had another descriptor
    std::optional<BufferedFile> file;
  };

  Known* Find(int fd);
  void Forget(int fd);
  void Track(int fd, int flags);
  // Makes the buffered file of `known`, from the fstat of its descriptor
  // (`info` nullptr: it could not be examined, and passes through).
  void MakeFile(Known& known, const struct stat* info);
  // Makes the file of a descriptor written or read before any fstat of it.
  BufferedFile& FileOf(Known& known);
  static bool SameFile(const Known& one, const Known& other);
  // Settles the file's other descriptors (their failures stay with them).
  void SettleOthers(const Known& known);
  void DropReadAheadOfOthers(const Known& known);
  // The rule before every other call on `fd`: the file's descriptors are
  // settled; 0, or -1 with *error when the bytes of `fd` were lost (now or
  // before).
  int Settle(int fd, int* error);

  BufferingSizes sizes_;
  // A run keeps only a few descriptors open at once: a short list, searched
  // in place, costs the calls made for every block less than a tree.
  std::list<Known> known_;
};

}  // namespace platform
