#include "platform/video/terminal_signals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/process/signal_cleanup.h"

namespace platform::presenter {
namespace {

// CAN ends an escape sequence a refresh may have left half written; then
// attributes reset. The cursor then goes below the picture (so the shell
// prompt starts there) and is shown.
constexpr char kRestoreStart[] = "\x18\x1b[0m";
constexpr char kRestoreEnd[] = "\x1b[?25h";

// Where the cursor goes, kept up to date by the presenter. Two buffers, so
// the handler always finds a complete one: the presenter fills the one not
// in use, then switches. Until the first update: below row 25.
constexpr size_t kPlacementCapacity = 32;
struct Placement {
  char bytes[kPlacementCapacity];
  size_t length;
};
constexpr char kBelowRow25[] = "\x1b[25;1H\r\n";
Placement placements[2] = {{"\x1b[25;1H\r\n", sizeof kBelowRow25 - 1}, {"", 0}};
volatile sig_atomic_t currentPlacement = 0;

volatile sig_atomic_t restoreTerminal = 0;

void WriteAllOrGiveUp(const char* bytes, size_t left) {
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    left -= static_cast<size_t>(written);
  }
}

void WriteRestore() {
  const Placement& placement = placements[currentPlacement];
  WriteAllOrGiveUp(kRestoreStart, sizeof kRestoreStart - 1);
  WriteAllOrGiveUp(placement.bytes, placement.length);
  WriteAllOrGiveUp(kRestoreEnd, sizeof kRestoreEnd - 1);
}

void EndOnSignal(int signalNumber) {
  // Files half replaced are taken back first: the old files stay as they were.
  process::RunSignalCleanup();
  // A broken pipe gets nothing more written to it.
  if (restoreTerminal && signalNumber != SIGPIPE) WriteRestore();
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

void SetSignalRestorePlacement(std::string_view cursorBytes) {
  if (cursorBytes.size() > kPlacementCapacity) return;  // a cursor move is far shorter
  const sig_atomic_t spare = 1 - currentPlacement;
  std::memcpy(placements[spare].bytes, cursorBytes.data(), cursorBytes.size());
  placements[spare].length = cursorBytes.size();
  currentPlacement = spare;
}

std::string SignalRestoreBytes() {
  const Placement& placement = placements[currentPlacement];
  return std::string(kRestoreStart) + std::string(placement.bytes, placement.length) + kRestoreEnd;
}

void WriteSignalRestoreBytes() { WriteRestore(); }

}  // namespace platform::presenter
