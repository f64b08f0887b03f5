#include "tests/reliability/without_disk_sync.h"

namespace reliability {

using platform::PosixEnv;

int WithoutDiskSync::Open(const std::string& path, int flags, mode_t mode, int* error) {
  return PosixEnv().Open(path, flags, mode, error);
}
ssize_t WithoutDiskSync::Read(int fd, void* buffer, size_t count, int* error) {
  return PosixEnv().Read(fd, buffer, count, error);
}
ssize_t WithoutDiskSync::Write(int fd, const void* buffer, size_t count, int* error) {
  return PosixEnv().Write(fd, buffer, count, error);
}
int WithoutDiskSync::Close(int fd, int* error) { return PosixEnv().Close(fd, error); }
int WithoutDiskSync::Fsync(int fd, int* error) {
  struct stat info;
  return PosixEnv().Fstat(fd, &info, error);  // a bad descriptor still fails
}
int WithoutDiskSync::Stat(const std::string& path, struct stat* info, int* error) {
  return PosixEnv().Stat(path, info, error);
}
int WithoutDiskSync::Fstat(int fd, struct stat* info, int* error) { return PosixEnv().Fstat(fd, info, error); }
int WithoutDiskSync::Futimens(int fd, const struct timespec times[2], int* error) {
  return PosixEnv().Futimens(fd, times, error);
}
int WithoutDiskSync::Ftruncate(int fd, off_t length, int* error) { return PosixEnv().Ftruncate(fd, length, error); }
int WithoutDiskSync::ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) {
  return PosixEnv().ListDirectory(path, names, error);
}
off_t WithoutDiskSync::Lseek(int fd, off_t offset, int whence, int* error) {
  return PosixEnv().Lseek(fd, offset, whence, error);
}

size_t WithoutDiskSync::ReadAheadBytes() { return PosixEnv().ReadAheadBytes(); }
bool WithoutDiskSync::OffersWriteBehind() { return PosixEnv().OffersWriteBehind(); }
int WithoutDiskSync::Fallocate(int fd, off_t offset, off_t length, int* error) {
  return PosixEnv().Fallocate(fd, offset, length, error);
}

}  // namespace reliability
