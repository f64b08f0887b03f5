#include "tests/support/fifo_watchdog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

FifoWatchdog::FifoWatchdog(std::string path, std::chrono::milliseconds patience)
    : path_(std::move(path)), patience_(patience), watcher_([this] { Watch(); }) {}

FifoWatchdog::~FifoWatchdog() { Stop(); }

bool FifoWatchdog::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  return freed_;
}

void FifoWatchdog::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  int bothEnds = -1;
  while (!stopped_.wait_for(lock, bothEnds < 0 ? patience_ : std::chrono::milliseconds(100),
                            [this] { return stop_; })) {
    if (bothEnds >= 0) {
      // Kept open and drained, so a writer let through neither gets SIGPIPE
      // nor fills the pipe and waits again.
      char drained[4096];
      while (::read(bothEnds, drained, sizeof drained) > 0) {
      }
      continue;
    }
    struct stat found {};
    if (::lstat(path_.c_str(), &found) != 0 || !S_ISFIFO(found.st_mode)) continue;
    // Both ends at once: an open waiting for either end returns, and the
    // byte wakes a wait for data.
    bothEnds = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (bothEnds < 0) continue;
    freed_ = true;
    const char byte = 'x';
    [[maybe_unused]] const ssize_t put = ::write(bothEnds, &byte, 1);
  }
  if (bothEnds >= 0) ::close(bothEnds);
}

}  // namespace testsupport
