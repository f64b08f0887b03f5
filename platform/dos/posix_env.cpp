// The real host file system beneath the DOS layer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/dos/host_fs.h"

namespace platform {
namespace {

// Runs a host call again while a signal interrupts it.
template <typename Call>
auto Retrying(Call call) {
  // Failures other than EINTR leave the loop at once with errno untouched, so Answer can still
  // read it. errno is looked at only after a -1, because a successful call may leave an old value
  // there.
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Turns a POSIX result into the seam's form: -1 with the errno in *error.
template <typename Result>
Result Answer(Result result, int* error) {
  // On success *error keeps whatever the caller had in it, so the result must be checked first.
  // Nothing may run between the host call and this line that could change errno.
  if (result == -1) *error = errno;
  return result;
}

// In the grandchild of CloseInBackground: every descriptor but `fd` and the
// gate's reading end closed, then `fd` once the gate reads its end.
[[noreturn]] void KeepLastReference(int fd, int gate) {
  const auto low = static_cast<unsigned>(std::min(fd, gate));
  const auto high = static_cast<unsigned>(std::max(fd, gate));
  if (low > 0) ::close_range(0, low - 1, 0);
  if (high > low + 1) ::close_range(low + 1, high - 1, 0);
  ::close_range(high + 1, ~0U, 0);
  char byte;
  while (::read(gate, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
  ::_exit(0);
}

class Posix final : public FileSystemEnv {
 public:
  int Open(const std::string& path, int flags, mode_t mode, int* error) override {
    return Answer(Retrying([&] { return ::open(path.c_str(), flags, mode); }), error);
  }
  ssize_t Read(int fd, void* buffer, size_t count, int* error) override {
    return Answer(Retrying([&] { return ::read(fd, buffer, count); }), error);
  }
  ssize_t Write(int fd, const void* buffer, size_t count, int* error) override {
    return Answer(Retrying([&] { return ::write(fd, buffer, count); }), error);
  }
  // close() is not retried: after EINTR the descriptor is gone on Linux.
  int Close(int fd, int* error) override { return Answer(::close(fd), error); }
  // A grandchild takes the last reference: it is no child of ours, so
  // nothing waits for it and it leaves no zombie behind. It drops every
  // other descriptor first (no terminal, pipe or lock of the run is kept
  // open by it), blocks the signals a terminal sends, and closes its copy
  // only once ours is closed (the gate, a pipe whose end we close after our
  // descriptor): the last close is the one that frees the file.
  int CloseInBackground(int fd, int* error) override {
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return Close(fd, error);
    const pid_t child = ::fork();
    if (child == 0) {
      sigset_t every;
      ::sigfillset(&every);
      ::sigprocmask(SIG_SETMASK, &every, nullptr);
      if (::fork() == 0) KeepLastReference(fd, gate[0]);
      ::_exit(0);
    }
    ::close(gate[0]);
    if (child > 0) {
      int status = 0;
      Retrying([&] { return ::waitpid(child, &status, 0); });
    }
    const int closed = Close(fd, error);
    ::close(gate[1]);
    return closed;
  }
  int Fsync(int fd, int* error) override { return Answer(Retrying([&] { return ::fsync(fd); }), error); }
  int Stat(const std::string& path, struct stat* info, int* error) override {
    return Answer(::stat(path.c_str(), info), error);
  }
  int Fstat(int fd, struct stat* info, int* error) override { return Answer(::fstat(fd, info), error); }
  int Futimens(int fd, const struct timespec times[2], int* error) override {
    return Answer(::futimens(fd, times), error);
  }
  int Ftruncate(int fd, off_t length, int* error) override {
    return Answer(Retrying([&] { return ::ftruncate(fd, length); }), error);
  }
  off_t Lseek(int fd, off_t offset, int whence, int* error) override {
    return Answer(::lseek(fd, offset, whence), error);
  }
  int CurrentDirectory(std::string* path, int* error) override {
    std::string buffer(PATH_MAX, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      *error = errno;
      return -1;
    }
    buffer.resize(buffer.find('\0'));
    *path = std::move(buffer);
    return 0;
  }
  int Lstat(const std::string& path, struct stat* info, int* error) override {
    return Answer(::lstat(path.c_str(), info), error);
  }
  int Fcntl(int fd, int command, int argument, int* error) override {
    return Answer(Retrying([&] { return ::fcntl(fd, command, argument); }), error);
  }
  int Poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds, int* error) override {
    return Answer(Retrying([&] { return ::poll(descriptors, count, timeoutMilliseconds); }), error);
  }
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override {
    return Answer(Retrying([&] { return ::openat(directory, name.c_str(), flags, mode); }), error);
  }
  int Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) override {
    return Answer(::fstatat(directory, name.c_str(), info, flags), error);
  }
  int Renameat(int directory, const std::string& from, const std::string& to, int* error) override {
    return Answer(::renameat(directory, from.c_str(), directory, to.c_str()), error);
  }
  int Exchangeat(int directory, const std::string& from, const std::string& to, int* error) override {
    return Answer(::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_EXCHANGE), error);
  }
  int Unlinkat(int directory, const std::string& name, int* error) override {
    return Answer(::unlinkat(directory, name.c_str(), 0), error);
  }
  int Linkat(int directory, const std::string& from, const std::string& to, int* error) override {
    return Answer(::linkat(directory, from.c_str(), directory, to.c_str(), 0), error);
  }
  int Fchmod(int fd, mode_t mode, int* error) override { return Answer(::fchmod(fd, mode), error); }
  int Fchown(int fd, uid_t owner, gid_t group, int* error) override { return Answer(::fchown(fd, owner, group), error); }
  int Flock(int fd, int operation, int* error) override {
    return Answer(Retrying([&] { return ::flock(fd, operation); }), error);
  }
  int StartWriteback(int fd, int* error) override {
    return Answer(Retrying([&] { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }), error);
  }
  int RealPath(const std::string& path, std::string* resolved, int* error) override {
    char* found = ::realpath(path.c_str(), nullptr);
    if (found == nullptr) {
      *error = errno;
      return -1;
    }
    *resolved = found;
    std::free(found);
    return 0;
  }
  uid_t EffectiveUser() override { return ::geteuid(); }
  gid_t EffectiveGroup() override { return ::getegid(); }
  // The mask can only be read by setting another: it is set back at once,
  // before anything could create a file under the other one.
  mode_t Umask() override {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
  int WallClock(struct timespec* now, int* error) override {
    return Answer(::clock_gettime(CLOCK_REALTIME, now), error);
  }
  ssize_t RandomBytes(void* buffer, size_t count, int* error) override {
    return Answer(Retrying([&] { return ::getrandom(buffer, count, 0); }), error);
  }
  int Fallocate(int fd, off_t offset, off_t length, int* error) override {
    return Answer(Retrying([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length); }), error);
  }
  int ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) override {
    // Closed however the listing ends, also when memory for a name runs out.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), ::closedir);
    if (!directory) {
      *error = errno;
      return -1;
    }
    names->clear();
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
      errno = 0;
    }
    const int readError = errno;
    if (readError != 0) {
      *error = readError;
      return -1;
    }
    std::sort(names->begin(), names->end());
    return 0;
  }
};

Posix& ThePosix() {
  static Posix posix;
  return posix;
}

}  // namespace

FileSystemEnv& PosixEnv() { return ThePosix(); }

}  // namespace platform
