#include "platform/video/terminal_signals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/process/signal_cleanup.h"
#include "platform/process/signal_report.h"
#include "platform/process/signal_safe_write.h"
#include "platform/process/terminal_input.h"
#include "platform/video/terminal_render.h"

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

// The picture as last shown and the terminal it was shown on: what a
// continuation draws at once, from a cleared screen with the cursor hidden.
// Two copies as for the placement. The continuation renders it into its own
// buffer (nothing allocated); a picture that does not fit is not drawn (the
// presenter then draws it at its next refresh). Keeping the cells, not their
// bytes, costs a refresh a copy of them instead of a whole rendering.
constexpr size_t kPictureCapacity = 48 * 1024;
struct ShownPicture {
  Frame frame;
  TerminalTraits traits;
  bool known;
};
ShownPicture pictures[2] = {};
volatile sig_atomic_t currentPicture = 0;
char redrawBytes[kPictureCapacity];

size_t RenderRedraw(const ShownPicture& picture, char* buffer) {
  return picture.known ? RenderWholePictureInto(buffer, kPictureCapacity, picture.frame, picture.traits) : 0;
}

volatile sig_atomic_t restoreTerminal = 0;
// Set when the process goes on after a stop: the presenter draws every cell
// again at its next refresh, in case the stop split one of its writes.
volatile sig_atomic_t redrawWanted = 0;

void WriteAllOrGiveUp(const char* bytes, size_t length) {
  process::WriteAllOrGiveUp(STDOUT_FILENO, bytes, length);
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
  process::GiveTerminalInputBack();
  // Lines of earlier failures that waited for the end go below the picture.
  process::WriteLinesOnSignal();
  ::_exit(128 + signalNumber);
}

void StopOnSignal(int);

void Handle(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);  // one handler at a time
  // A stop and its continuation are no failure of the call they interrupt.
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

// Ctrl-Z: the terminal is given back as at an ending, then the process
// stops as it would without a handler; it goes on from here when continued.
void StopOnSignal(int) {
  const int savedErrno = errno;
  if (restoreTerminal) WriteRestore();
  process::RestoreTerminalInput();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the process stops here
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  Handle(SIGTSTP, StopOnSignal);
  errno = savedErrno;
}

// Continued (after Ctrl-Z, or after any stop): the terminal's input is
// quieted again and the picture drawn anew at once, also while the run
// waits for its input. The handler runs after StopOnSignal's return.
void GoOnAfterStop(int) {
  if (!restoreTerminal) return;
  const int savedErrno = errno;
  process::QuietTerminalInputAgain();
  WriteAllOrGiveUp(redrawBytes, RenderRedraw(pictures[currentPicture], redrawBytes));
  redrawWanted = 1;
  errno = savedErrno;
}

bool Ignored(int signalNumber) {
  struct sigaction current {};
  return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  sigfillset(&action.sa_mask);  // one handler at a time
  // A signal the process was started with ignored stays ignored: under nohup
  // a hang-up must not end the run, nor an interrupt meant for the shell end
  // a job a script put in the background. A broken pipe always ends it.
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    if (!Ignored(signalNumber)) sigaction(signalNumber, &action, nullptr);
  }
  sigaction(SIGPIPE, &action, nullptr);
  // A file-size limit then comes back from the write as EFBIG (a short write).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
  // Started where stopping is off (no job control), it stays off.
  if (!Ignored(SIGTSTP)) Handle(SIGTSTP, StopOnSignal);
  Handle(SIGCONT, GoOnAfterStop);
}

void SetRestoreTerminalOnSignal(bool restore) { restoreTerminal = restore ? 1 : 0; }

void SetSignalRestorePlacement(std::string_view cursorBytes) {
  if (cursorBytes.size() > kPlacementCapacity) return;  // a cursor move is far shorter
  const sig_atomic_t spare = 1 - currentPlacement;
  std::memcpy(placements[spare].bytes, cursorBytes.data(), cursorBytes.size());
  placements[spare].length = cursorBytes.size();
  currentPlacement = spare;
}

void SetSignalRedrawPicture(const Frame& shown, const TerminalTraits& traits) {
  const sig_atomic_t spare = 1 - currentPicture;
  pictures[spare].frame = shown;
  pictures[spare].traits = traits;
  pictures[spare].known = true;
  currentPicture = spare;
}

std::string SignalRedrawBytes() {
  std::string bytes(kPictureCapacity, '\0');
  bytes.resize(RenderRedraw(pictures[currentPicture], bytes.data()));
  return bytes;
}

std::string SignalRestoreBytes() {
  const Placement& placement = placements[currentPlacement];
  return std::string(kRestoreStart) + std::string(placement.bytes, placement.length) + kRestoreEnd;
}

void WriteSignalRestoreBytes() { WriteRestore(); }

bool TakeRedrawRequest() {
  if (redrawWanted == 0) return false;
  redrawWanted = 0;
  return true;
}

}  // namespace platform::presenter
