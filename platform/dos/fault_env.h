// A file-system environment for tests: passes every call to the real one,
// counts the calls of each kind, and makes chosen calls fail.
//
// From outside the unit tests (a reliability sweep over the whole program),
// the same faults can be set through the environment variable DRAVELT_FAULTS
// read by InstallFaultsFromEnvironment():
//
//   DRAVELT_FAULTS="write:3:ENOSPC,open:2:EACCES@LISTING,shortwrite:1:100@BAK"
//
// Faults are separated by commas; each is KIND:N:WHAT[@PART]
//   KIND  open read write close fsync stat fstat futimens ftruncate
//         listdirectory lseek openat fstatat renameat unlinkat fchmod
//         fchown flock (or shortwrite, a write of fewer bytes)
//   N     the nth call of that kind (1-based, counted from the start)
//   WHAT  an errno name (ENOSPC, EIO, EROFS, ...) or a number; for
//         shortwrite the number of bytes the write puts down
//   PART  only calls on host paths containing PART count (fd calls count
//         when the fd was opened from such a path)
//
// The entry "buffered" (no colons) turns the DOS layer's buffering on, as
// EnableBuffering(true) does; then "fallocate:N:WHAT[@PART]" strikes the nth
// space reservation.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/dos/host_fs.h"

namespace platform {

class FaultInjectingEnv : public FileSystemEnv {
 public:
  explicit FaultInjectingEnv(FileSystemEnv& target = PosixEnv());

  // The nth call (1-based, counted from now) of `call` fails with `error`.
  // With `pathPart` set, only calls on paths (or on fds opened from paths)
  // that contain it are counted. Each fault strikes once; when two fall on
  // the same call, the one set first strikes and the other is dropped.
  void FailNth(HostCall call, int nth, int error, const std::string& pathPart = "");
  // The nth write writes only `bytes` bytes (a short write, as on a full disk).
  void ShortWriteNth(int nth, size_t bytes, const std::string& pathPart = "");
  void ClearFaults();

  // Buffering in the DOS layer. Off by default: the environment then offers
  // no read-ahead and no write-behind, so every DOS request is exactly one
  // host call and the nth call of a kind is the nth request. On: the
  // target's read-ahead size and write-behind into reserved space are
  // offered (whatever the real host's default), and the reservations are
  // counted and can be made to fail.
  void EnableBuffering(bool on) { buffering_ = on; }
  // The nth reservation (1-based, counted from now) fails with `error`.
  void FailFallocateNth(int nth, int error, const std::string& pathPart = "");
  // Reservations asked for while buffering is on.
  int FallocateCalls() const { return fallocateCalls_; }
  // Calls of a kind since construction (or the last ResetCalls()).
  int Calls(HostCall call) const;
  void ResetCalls();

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
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override;
  int Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) override;
  int Renameat(int directory, const std::string& from, const std::string& to, int* error) override;
  int Unlinkat(int directory, const std::string& name, int* error) override;
  int Fchmod(int fd, mode_t mode, int* error) override;
  int Fchown(int fd, uid_t owner, gid_t group, int* error) override;
  int Flock(int fd, int operation, int* error) override;
  size_t ReadAheadBytes() override;
  bool OffersWriteBehind() override { return buffering_; }
  int Fallocate(int fd, off_t offset, off_t length, int* error) override;

 private:
  struct Fault {
    HostCall call;
    int remaining;       // matching calls still to pass before this one strikes
    int error;           // errno of a failing call; 0 for a short write
    size_t shortBytes;   // bytes a short write puts down
    std::string pathPart;
  };
  // Counts the call and takes out the fault that strikes it, if any.
  bool Strikes(HostCall call, const std::string& path, Fault* struck);
  const std::string& PathOf(int fd) const;
  // The path of a name inside an open directory.
  std::string PathIn(int directory, const std::string& name) const;

  FileSystemEnv& target_;
  std::vector<Fault> faults_;
  std::map<int, std::string> fdPaths_;
  int calls_[static_cast<int>(HostCall::Count_)] = {};
  bool buffering_ = false;
  std::vector<Fault> fallocateFaults_;
  int fallocateCalls_ = 0;
};

// Reads DRAVELT_FAULTS (syntax above) and, when it names faults, puts a
// fault-injecting environment over the real one. Answers false (and installs
// nothing) when the variable is unset or empty; a malformed entry is
// reported in `problem` and installs nothing either.
bool InstallFaultsFromEnvironment(std::string* problem = nullptr);

// The same from a given text (what the variable would hold).
bool InstallFaults(const std::string& text, std::string* problem = nullptr);

}  // namespace platform
