// The real file system without waiting for the disk: every call goes to
// PosixEnv() except fsync, which only checks its descriptor. An in-process
// run cannot see whether data reached the platter anyway; what the sweep
// checks is that the program asks for each commit at the right moment
// (BackupGuard), and thousands of real syncs would make it slow.
#pragma once

#include "platform/dos/host_fs.h"

namespace reliability {

class WithoutDiskSync : public platform::FileSystemEnv {
 public:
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
  // The buffering offers: forwarded, or the DOS layer would see none.
  size_t ReadAheadBytes() override;
  bool OffersWriteBehind() override;
  int Fallocate(int fd, off_t offset, off_t length, int* error) override;
};

}  // namespace reliability
