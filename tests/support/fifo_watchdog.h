// Keeps a run from hanging for ever on a FIFO planted in its way: once
// `patience` has passed, it opens the FIFO at both ends (and keeps them
// open, drained, until it stops) and sends a byte, so an open or a wait
// blocked on it returns; and it remembers that it had to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class FifoWatchdog {
 public:
  FifoWatchdog(std::string path, std::chrono::milliseconds patience);
  ~FifoWatchdog();
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

  // Stops watching; whether the run had to be freed.
  bool Stop();

 private:
  void Watch();

  std::string path_;
  std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  bool freed_ = false;
  std::thread watcher_;
};

}  // namespace testsupport
