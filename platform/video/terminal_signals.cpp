#include "platform/video/terminal_signals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/process/signal_cleanup.h"

namespace platform::presenter {
namespace {

// CAN ends an escape sequence a refresh may have left half written; then
// attributes reset, the cursor to row 25 and one line further (so the shell
// prompt starts below the picture), and the cursor shown.
constexpr char kRestoreBytes[] = "\x18\x1b[0m\x1b[25;1H\r\n\x1b[?25h";

volatile sig_atomic_t restoreTerminal = 0;

void EndOnSignal(int signalNumber) {
  // Files half replaced are taken back first: the old files stay as they were.
  process::RunSignalCleanup();
  // A broken pipe gets nothing more written to it.
  if (restoreTerminal && signalNumber != SIGPIPE) {
    const char* bytes = kRestoreBytes;
    size_t left = sizeof kRestoreBytes - 1;
    while (left > 0) {
      const ssize_t written = ::write(STDOUT_FILENO, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      bytes += written;
      left -= static_cast<size_t>(written);
    }
  }
  ::_exit(128 + signalNumber);
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  sigfillset(&action.sa_mask);  // one handler at a time
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signalNumber, &action, nullptr);
  // A file-size limit then comes back from the write as EFBIG (a short write).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void SetRestoreTerminalOnSignal(bool restore) { restoreTerminal = restore ? 1 : 0; }

std::string_view SignalRestoreBytes() { return {kRestoreBytes, sizeof kRestoreBytes - 1}; }

}  // namespace platform::presenter
