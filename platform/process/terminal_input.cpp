#include "platform/process/terminal_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace platform::process {
namespace {

// The terminal's modes as they were before the first take, the descriptor
// they belong to, and whether they are taken now. Written only with the
// signals that read them blocked, or from those handlers themselves.
struct termios keptModes {};
volatile sig_atomic_t keptFd = -1;
volatile sig_atomic_t taken = 0;

bool InTheForeground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

// tcsetattr from a background job stops it with SIGTTOU unless the signal
// is blocked; blocked, the change is made. No input is discarded.
int SetModes(int fd, const struct termios& modes) {
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  int result;
  do {
    result = ::tcsetattr(fd, TCSANOW, &modes);
  } while (result != 0 && errno == EINTR);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

bool TakeKeptModes(int fd) {
  struct termios quiet = keptModes;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  if (SetModes(fd, quiet) != 0) return false;
  taken = 1;
  return true;
}

}  // namespace

bool QuietTerminalInput(int fd) {
  const int savedErrno = errno;
  bool quieted = false;
  if (taken == 0 && ::isatty(fd) == 1 && InTheForeground(fd) && ::tcgetattr(fd, &keptModes) == 0) {
    keptFd = fd;
    quieted = TakeKeptModes(fd);
  }
  errno = savedErrno;
  return quieted;
}

void QuietTerminalInputAgain() {
  const int savedErrno = errno;
  const int fd = keptFd;
  if (taken == 0 && fd >= 0 && InTheForeground(fd)) TakeKeptModes(fd);
  errno = savedErrno;
}

void RestoreTerminalInput() {
  const int savedErrno = errno;
  if (taken != 0) {
    SetModes(keptFd, keptModes);
    taken = 0;
  }
  errno = savedErrno;
}

void GiveTerminalInputBack() {
  RestoreTerminalInput();
  keptFd = -1;
}

bool TerminalInputQuieted() { return taken != 0; }

}  // namespace platform::process
