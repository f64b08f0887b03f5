#include "platform/dos/testing/path_tracking_env.h"

#include <algorithm>

namespace platform::testing {

const std::string& PathTrackingEnv::PathOf(int fd) const {
  static const std::string unknown;
  const auto found = fdPaths_.find(fd);
  return found == fdPaths_.end() ? unknown : found->second;
}

template <typename Result, typename Call>
Result PathTrackingEnv::Pass(HostCall call, const std::string& path, int fd, int* error, Call passOn,
                             std::string from) {
  const Verdict verdict = Before(call, path);
  Result result;
  if (verdict.error != 0) {
    *error = verdict.error;
    result = static_cast<Result>(-1);
  } else {
    result = passOn();
  }
  const bool failed = result == static_cast<Result>(-1);
  After({call, path, fd, 0, failed, failed ? *error : 0, false, std::move(from)});
  return result;
}

// A descriptor opened again through the process's descriptor table stands
// for the file of the descriptor it names.
std::string PathTrackingEnv::Tracked(const std::string& path) const {
  constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";
  if (!path.starts_with(kOwnDescriptors)) return path;
  const std::string number = path.substr(kOwnDescriptors.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return path;
  const auto known = fdPaths_.find(std::stoi(number));
  return known == fdPaths_.end() ? path : known->second;
}

int PathTrackingEnv::Open(const std::string& given, int flags, mode_t mode, int* error) {
  const std::string path = Tracked(given);
  const Verdict verdict = Before(HostCall::Open, path);
  int fd = -1;
  if (verdict.error != 0) {
    *error = verdict.error;
  } else {
    fd = ForwardingEnv::Open(given, flags, mode, error);
  }
  if (fd >= 0) fdPaths_[fd] = path;
  After({HostCall::Open, path, fd, flags, fd < 0, fd < 0 ? *error : 0, false});
  return fd;
}

ssize_t PathTrackingEnv::Write(int fd, const void* buffer, size_t count, int* error) {
  const Verdict verdict = Before(HostCall::Write, PathOf(fd));
  ssize_t put = -1;
  if (verdict.error != 0) {
    *error = verdict.error;
  } else if (verdict.shortBytes && *verdict.shortBytes == 0) {
    put = 0;
  } else {
    const size_t asked = verdict.shortBytes ? std::min(count, *verdict.shortBytes) : count;
    put = ForwardingEnv::Write(fd, buffer, asked, error);
  }
  const bool shortWrite = put >= 0 && static_cast<size_t>(put) < count;
  After({HostCall::Write, PathOf(fd), fd, 0, put < 0, put < 0 ? *error : 0, shortWrite});
  return put;
}

int PathTrackingEnv::Close(int fd, int* error) {
  const std::string path = PathOf(fd);
  const Verdict verdict = Before(HostCall::Close, path);
  fdPaths_.erase(fd);
  // A failing close still releases the descriptor, as on the host.
  int result = ForwardingEnv::Close(fd, error);
  if (verdict.error != 0) {
    *error = verdict.error;
    result = -1;
  }
  After({HostCall::Close, path, fd, 0, result != 0, result != 0 ? *error : 0, false});
  return result;
}

ssize_t PathTrackingEnv::Read(int fd, void* buffer, size_t count, int* error) {
  return Pass<ssize_t>(HostCall::Read, PathOf(fd), fd, error,
                       [&] { return ForwardingEnv::Read(fd, buffer, count, error); });
}

int PathTrackingEnv::Fsync(int fd, int* error) {
  return Pass<int>(HostCall::Fsync, PathOf(fd), fd, error, [&] { return ForwardingEnv::Fsync(fd, error); });
}

int PathTrackingEnv::Stat(const std::string& path, struct stat* info, int* error) {
  return Pass<int>(HostCall::Stat, path, -1, error, [&] { return ForwardingEnv::Stat(path, info, error); });
}

int PathTrackingEnv::Fstat(int fd, struct stat* info, int* error) {
  return Pass<int>(HostCall::Fstat, PathOf(fd), fd, error, [&] { return ForwardingEnv::Fstat(fd, info, error); });
}

int PathTrackingEnv::Futimens(int fd, const struct timespec times[2], int* error) {
  return Pass<int>(HostCall::Futimens, PathOf(fd), fd, error,
                   [&] { return ForwardingEnv::Futimens(fd, times, error); });
}

int PathTrackingEnv::Ftruncate(int fd, off_t length, int* error) {
  return Pass<int>(HostCall::Ftruncate, PathOf(fd), fd, error,
                   [&] { return ForwardingEnv::Ftruncate(fd, length, error); });
}

int PathTrackingEnv::ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) {
  return Pass<int>(HostCall::ListDirectory, path, -1, error,
                   [&] { return ForwardingEnv::ListDirectory(path, names, error); });
}

off_t PathTrackingEnv::Lseek(int fd, off_t offset, int whence, int* error) {
  return Pass<off_t>(HostCall::Lseek, PathOf(fd), fd, error,
                     [&] { return ForwardingEnv::Lseek(fd, offset, whence, error); });
}

int PathTrackingEnv::CurrentDirectory(std::string* path, int* error) {
  static const std::string none;
  return Pass<int>(HostCall::CurrentDirectory, none, -1, error,
                   [&] { return ForwardingEnv::CurrentDirectory(path, error); });
}

int PathTrackingEnv::Lstat(const std::string& path, struct stat* info, int* error) {
  return Pass<int>(HostCall::Lstat, path, -1, error, [&] { return ForwardingEnv::Lstat(path, info, error); });
}

int PathTrackingEnv::Fcntl(int fd, int command, int argument, int* error) {
  return Pass<int>(HostCall::Fcntl, PathOf(fd), fd, error,
                   [&] { return ForwardingEnv::Fcntl(fd, command, argument, error); });
}

int PathTrackingEnv::Poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds, int* error) {
  const int fd = count > 0 ? descriptors[0].fd : -1;
  return Pass<int>(HostCall::Poll, PathOf(fd), fd, error,
                   [&] { return ForwardingEnv::Poll(descriptors, count, timeoutMilliseconds, error); });
}

int PathTrackingEnv::Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) {
  const std::string path = PathIn(directory, name);
  const Verdict verdict = Before(HostCall::Openat, path);
  int fd = -1;
  if (verdict.error != 0) {
    *error = verdict.error;
  } else {
    fd = ForwardingEnv::Openat(directory, name, flags, mode, error);
  }
  if (fd >= 0) fdPaths_[fd] = path;
  After({HostCall::Openat, path, fd, flags, fd < 0, fd < 0 ? *error : 0, false});
  return fd;
}

int PathTrackingEnv::Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) {
  return Pass<int>(HostCall::Fstatat, PathIn(directory, name), directory, error,
                   [&] { return ForwardingEnv::Fstatat(directory, name, info, flags, error); });
}

int PathTrackingEnv::Renameat(int directory, const std::string& from, const std::string& to, int* error) {
  return Pass<int>(
      HostCall::Renameat, PathIn(directory, to), directory, error,
      [&] { return ForwardingEnv::Renameat(directory, from, to, error); }, PathIn(directory, from));
}

int PathTrackingEnv::Unlinkat(int directory, const std::string& name, int* error) {
  return Pass<int>(HostCall::Unlinkat, PathIn(directory, name), directory, error,
                   [&] { return ForwardingEnv::Unlinkat(directory, name, error); });
}

int PathTrackingEnv::Linkat(int directory, const std::string& from, const std::string& to, int* error) {
  return Pass<int>(
      HostCall::Linkat, PathIn(directory, to), directory, error,
      [&] { return ForwardingEnv::Linkat(directory, from, to, error); }, PathIn(directory, from));
}

int PathTrackingEnv::Fchmod(int fd, mode_t mode, int* error) {
  return Pass<int>(HostCall::Fchmod, PathOf(fd), fd, error, [&] { return ForwardingEnv::Fchmod(fd, mode, error); });
}

int PathTrackingEnv::Fchown(int fd, uid_t owner, gid_t group, int* error) {
  return Pass<int>(HostCall::Fchown, PathOf(fd), fd, error,
                   [&] { return ForwardingEnv::Fchown(fd, owner, group, error); });
}

int PathTrackingEnv::Flock(int fd, int operation, int* error) {
  return Pass<int>(HostCall::Flock, PathOf(fd), fd, error, [&] { return ForwardingEnv::Flock(fd, operation, error); });
}

int PathTrackingEnv::StartWriteback(int fd, int* error) {
  return Pass<int>(HostCall::SyncFileRange, PathOf(fd), fd, error,
                   [&] { return ForwardingEnv::StartWriteback(fd, error); });
}

int PathTrackingEnv::Fallocate(int fd, off_t offset, off_t length, int* error) {
  return Pass<int>(HostCall::Fallocate, PathOf(fd), fd, error,
                   [&] { return ForwardingEnv::Fallocate(fd, offset, length, error); });
}

}  // namespace platform::testing
