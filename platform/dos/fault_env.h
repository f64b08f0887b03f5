// A file-system environment for tests: passes every call to the real one,
// counts the calls of each kind, and makes chosen calls fail.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/host_fs.h"

namespace platform {

class FaultInjectingEnv : public FileSystemEnv {
 public:
  explicit FaultInjectingEnv(FileSystemEnv& target = PosixEnv());

  // The nth call (1-based, counted from now) of `call` fails with `error`.
  // With `pathPart` set, only calls on paths (or on fds opened from paths)
  // that contain it are counted.
  void FailNth(HostCall call, int nth, int error, const std::string& pathPart = "");
  // The nth write writes only `bytes` bytes (a short write, as on a full disk).
  void ShortWriteNth(int nth, size_t bytes, const std::string& pathPart = "");
  void ClearFaults();
  int Calls(HostCall call) const;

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

 private:
  struct Fault;
  // implementation detail left to the .cpp
  FileSystemEnv& target_;
  std::vector<Fault>* faults_;
  int calls_[static_cast<int>(HostCall::Count_)] = {};
};

}  // namespace platform
