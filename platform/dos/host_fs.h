// The host file-system calls beneath the DOS layer, behind one interface so
// that a host can put another environment (a test's fault-injecting or
// in-memory one) in place of the real one.
// Every call answers like its POSIX namesake: -1 and an errno value on failure.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class HostCall {
  Open, Read, Write, Close, Fsync, Stat, Fstat, Futimens, Ftruncate, ListDirectory, Lseek, Fallocate,
  CurrentDirectory, Lstat, Fcntl, Poll,
  // The calls a replacement makes relative to one open directory.
  Openat, Fstatat, Renameat, Unlinkat, Linkat, Fchmod, Fchown, Flock,
  // Starting a file's writeback early (sync_file_range).
  SyncFileRange,
  Count_
};

class FileSystemEnv {
 public:
  virtual ~FileSystemEnv() = default;
  // All return -1 with *error set on failure (errno is not used across the seam).
  virtual int Open(const std::string& path, int flags, mode_t mode, int* error) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t count, int* error) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t count, int* error) = 0;
  virtual int Close(int fd, int* error) = 0;
  virtual int Fsync(int fd, int* error) = 0;
  virtual int Stat(const std::string& path, struct stat* info, int* error) = 0;
  virtual int Fstat(int fd, struct stat* info, int* error) = 0;
  virtual int Futimens(int fd, const struct timespec times[2], int* error) = 0;
  virtual int Ftruncate(int fd, off_t length, int* error) = 0;
  // Names in a directory (without "." and ".."), sorted in byte order.
  virtual int ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) = 0;
  virtual off_t Lseek(int fd, off_t offset, int whence, int* error) = 0;
  // The process's current directory, as an absolute host path (getcwd).
  virtual int CurrentDirectory(std::string* path, int* error) = 0;
  // The name itself: a symbolic link is not followed.
  virtual int Lstat(const std::string& path, struct stat* info, int* error) = 0;
  // fcntl with an int argument (F_GETFL, F_SETFL): the answer, or -1.
  virtual int Fcntl(int fd, int command, int argument, int* error) = 0;
  virtual int Poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds, int* error) = 0;
  // Names relative to an open directory descriptor, as their *at namesakes.
  virtual int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) = 0;
  virtual int Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) = 0;
  // Renames `from` over `to`, both in `directory`.
  virtual int Renameat(int directory, const std::string& from, const std::string& to, int* error) = 0;
  virtual int Unlinkat(int directory, const std::string& name, int* error) = 0;
  // Gives the file at `from` a second name `to`, both in `directory` (a link at `from` is not followed).
  virtual int Linkat(int directory, const std::string& from, const std::string& to, int* error) = 0;
  virtual int Fchmod(int fd, mode_t mode, int* error) = 0;
  virtual int Fchown(int fd, uid_t owner, gid_t group, int* error) = 0;
  virtual int Flock(int fd, int operation, int* error) = 0;
  // Starts writing the file's dirty pages to the disk without waiting
  // (sync_file_range with SYNC_FILE_RANGE_WRITE over the whole file). It
  // commits nothing; a file system that cannot do it answers ENOSYS or EINVAL.
  virtual int StartWriteback(int fd, int* error) = 0;

  // The two calls that let the DOS layer buffer like a disk cache. An
  // environment that does not override them offers no buffering, so every
  // DOS request stays one host call.
  //
  // How many bytes a read-only handle may read ahead in one host read
  // (0: none, each read request is one host read).
  virtual size_t ReadAheadBytes() { return 0; }
  // Whether write requests may wait in a buffer, in space reserved with
  // Fallocate beforehand (false: each write request is one host write).
  virtual bool OffersWriteBehind() { return false; }
  // Reserves the disk space of a byte range without changing the file's
  // size (fallocate with FALLOC_FL_KEEP_SIZE). EOPNOTSUPP: this environment
  // or file system cannot reserve.
  virtual int Fallocate(int fd, off_t offset, off_t length, int* error);
};

// The real POSIX environment.
FileSystemEnv& PosixEnv();

// Passes every call, the buffering offers included, to another environment;
// a wrapper overrides only the calls it changes.
class ForwardingEnv : public FileSystemEnv {
 public:
  explicit ForwardingEnv(FileSystemEnv& target) : target_(target) {}

  int Open(const std::string& path, int flags, mode_t mode, int* error) override {
    return target_.Open(path, flags, mode, error);
  }
  ssize_t Read(int fd, void* buffer, size_t count, int* error) override { return target_.Read(fd, buffer, count, error); }
  ssize_t Write(int fd, const void* buffer, size_t count, int* error) override {
    return target_.Write(fd, buffer, count, error);
  }
  int Close(int fd, int* error) override { return target_.Close(fd, error); }
  int Fsync(int fd, int* error) override { return target_.Fsync(fd, error); }
  int Stat(const std::string& path, struct stat* info, int* error) override { return target_.Stat(path, info, error); }
  int Fstat(int fd, struct stat* info, int* error) override { return target_.Fstat(fd, info, error); }
  int Futimens(int fd, const struct timespec times[2], int* error) override {
    return target_.Futimens(fd, times, error);
  }
  int Ftruncate(int fd, off_t length, int* error) override { return target_.Ftruncate(fd, length, error); }
  int ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) override {
    return target_.ListDirectory(path, names, error);
  }
  off_t Lseek(int fd, off_t offset, int whence, int* error) override { return target_.Lseek(fd, offset, whence, error); }
  int CurrentDirectory(std::string* path, int* error) override { return target_.CurrentDirectory(path, error); }
  int Lstat(const std::string& path, struct stat* info, int* error) override { return target_.Lstat(path, info, error); }
  int Fcntl(int fd, int command, int argument, int* error) override {
    return target_.Fcntl(fd, command, argument, error);
  }
  int Poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds, int* error) override {
    return target_.Poll(descriptors, count, timeoutMilliseconds, error);
  }
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override {
    return target_.Openat(directory, name, flags, mode, error);
  }
  int Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) override {
    return target_.Fstatat(directory, name, info, flags, error);
  }
  int Renameat(int directory, const std::string& from, const std::string& to, int* error) override {
    return target_.Renameat(directory, from, to, error);
  }
  int Unlinkat(int directory, const std::string& name, int* error) override {
    return target_.Unlinkat(directory, name, error);
  }
  int Linkat(int directory, const std::string& from, const std::string& to, int* error) override {
    return target_.Linkat(directory, from, to, error);
  }
  int Fchmod(int fd, mode_t mode, int* error) override { return target_.Fchmod(fd, mode, error); }
  int Fchown(int fd, uid_t owner, gid_t group, int* error) override { return target_.Fchown(fd, owner, group, error); }
  int Flock(int fd, int operation, int* error) override { return target_.Flock(fd, operation, error); }
  int StartWriteback(int fd, int* error) override { return target_.StartWriteback(fd, error); }
  size_t ReadAheadBytes() override { return target_.ReadAheadBytes(); }
  bool OffersWriteBehind() override { return target_.OffersWriteBehind(); }
  int Fallocate(int fd, off_t offset, off_t length, int* error) override {
    return target_.Fallocate(fd, offset, length, error);
  }

 protected:
  FileSystemEnv& target() { return target_; }

 private:
  FileSystemEnv& target_;
};

// Whether the real environment offers write-behind to the DOS layer. On by
// default (off when built with DRAVELT_WRITE_BEHIND=0): written blocks wait
// in space reserved beforehand and reach the file at the next request that
// could see it. Read-ahead is always offered.
void SetHostWriteBehind(bool on);
bool HostWriteBehind();

// The environment the DOS layer uses: the installed host's file system
// (platform/host/host.h), PosixEnv() when the host names none.
FileSystemEnv& Env();

}  // namespace platform
