#include "tests/support/readback_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

ReadbackTerminal::ReadbackTerminal() {
  controller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const char* name = ::ptsname(controller_);
  if (name == nullptr) throw std::runtime_error("the pseudo-terminal has no device name");
  device_ = name;
  // Bytes as they were written: no line-end translation on the way back.
  const int device = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (device >= 0) {
    struct termios modes {};
    if (::tcgetattr(device, &modes) == 0) {
      ::cfmakeraw(&modes);
      ::tcsetattr(device, TCSANOW, &modes);
    }
    ::close(device);
  }
}

ReadbackTerminal::~ReadbackTerminal() {
  if (controller_ >= 0) ::close(controller_);
}

std::string ReadbackTerminal::TakeWritten() {
  std::string written;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(controller_, buffer, sizeof buffer);
    // Nothing more to read now (EAGAIN), or the device side is closed (EIO).
    if (got <= 0) break;
    written.append(buffer, static_cast<size_t>(got));
  }
  return written;
}

}  // namespace testsupport
