// A pseudo-terminal whose device side a test plants where a program might
// write, and whose other side the test reads back: a character device that
// shows every byte written to it and harms nothing.
#pragma once

#include <string>

namespace testsupport {

class ReadbackTerminal {
 public:
  ReadbackTerminal();
  ~ReadbackTerminal();
  ReadbackTerminal(const ReadbackTerminal&) = delete;
  ReadbackTerminal& operator=(const ReadbackTerminal&) = delete;

  // The device's path (/dev/pts/N).
  const std::string& device() const { return device_; }
  // Every byte written to the device since the last call (never waits).
  std::string TakeWritten();

 private:
  int controller_ = -1;
  std::string device_;
};

}  // namespace testsupport
