#include "platform/video/presenter.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process/process.h"
#include "platform/video/terminal_env.h"
#include "platform/video/terminal_signals.h"
#include "platform/video/video.h"

namespace platform::presenter {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetAttributes = "\x1b[0m";
constexpr std::string_view kClearTerminal = "\x1b[0m\x1b[2J";
constexpr int kMostBellsPerRefresh = 8;

uint64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(now.tv_nsec);
}

void WriteToStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the terminal is gone; nothing left to show it on
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

struct PresenterState {
  bool active = false;
  bool followTerminalSize = true;  // real terminal: its size is asked at every refresh
  TerminalTraits traits;
  Frame shown{};
  bool shownKnown = false;  // false: the terminal's content is unknown
  bool clearPending = false;
  int pendingBells = 0;
  bool refreshedOnce = false;
  uint64_t lastRefresh = 0;
  Writer writer = WriteToStdout;
  Clock clock = MonotonicNanoseconds;
};

PresenterState presenter;

Frame PageZero() {
  Frame frame;
  std::memcpy(frame.data(), video::Memory() + video::kColourOffset, frame.size());
  return frame;
}

// A resized terminal has lost the picture: draw it again on a blank screen.
void FollowTerminalSize() {
  if (!presenter.followTerminalSize) return;
  const TerminalSize size = QueryTerminalSize(STDOUT_FILENO);
  if (size.rows == presenter.traits.rows && size.columns == presenter.traits.columns) return;
  presenter.traits.rows = size.rows;
  presenter.traits.columns = size.columns;
  presenter.clearPending = true;
}

// Everything a refresh sends: pending bells, a clear, the changed cells.
std::string RefreshBytes(uint64_t now) {
  FollowTerminalSize();
  std::string bytes(static_cast<size_t>(presenter.pendingBells), '\a');
  presenter.pendingBells = 0;
  if (presenter.clearPending) {
    bytes += kClearTerminal;
    presenter.clearPending = false;
    presenter.shownKnown = false;
  }
  const Frame next = PageZero();
  bytes += RenderChanges(presenter.shownKnown ? &presenter.shown : nullptr, next, presenter.traits);
  presenter.shown = next;
  presenter.shownKnown = true;
  presenter.refreshedOnce = true;
  presenter.lastRefresh = now;
  return bytes;
}

void Send(std::string_view bytes) {
  if (!bytes.empty()) presenter.writer(bytes);
}

void Activate(const TerminalTraits& traits, Writer writer, Clock clock, bool followTerminalSize) {
  presenter = PresenterState{};
  presenter.active = true;
  presenter.traits = traits;
  presenter.writer = std::move(writer);
  presenter.clock = clock;
  presenter.followTerminalSize = followTerminalSize;
  Send(kHideCursor);
}

void GiveTerminalBackAtExit() { Stop(); }

}  // namespace

void Start() {
  InstallSignalHandlers();
  if (!process::StdoutIsConsole() || process::StdoutKindOverridden()) {
    presenter = PresenterState{};
    SetRestoreTerminalOnSignal(false);
    return;
  }
  Activate(DetectTerminal(), WriteToStdout, MonotonicNanoseconds, true);
  SetRestoreTerminalOnSignal(true);
  // An end that skips Stop() (exit() from anywhere) still gives the
  // terminal back.
  static const bool stopAtExitRegistered = std::atexit(GiveTerminalBackAtExit) == 0;
  (void)stopAtExitRegistered;
}

bool Active() { return presenter.active; }

void NoteOutput() {
  if (!presenter.active) return;
  const uint64_t now = presenter.clock();
  if (presenter.refreshedOnce && now - presenter.lastRefresh < kRefreshIntervalNanoseconds) return;
  Send(RefreshBytes(now));
}

void Refresh() {
  if (!presenter.active) return;
  Send(RefreshBytes(presenter.clock()));
}

void NoteFullClear() {
  if (presenter.active) presenter.clearPending = true;
}

void Beep() {
  if (presenter.active) presenter.pendingBells = std::min(presenter.pendingBells + 1, kMostBellsPerRefresh);
}

void Stop() {
  if (!presenter.active) return;
  std::string bytes = RefreshBytes(presenter.clock());
  bytes += kResetAttributes;
  const video::CursorPosition cursor = video::GetCursorPosition(0);
  const int lastRow = std::min(presenter.traits.rows, kFrameRows) - 1;
  const int lastColumn = std::min(presenter.traits.columns, kFrameColumns) - 1;
  bytes += CursorMoveTo(std::min<int>(cursor.row, lastRow), std::min<int>(cursor.column, lastColumn));
  if (video::CursorVisible()) bytes += kShowCursor;
  Send(bytes);
  presenter.active = false;
  SetRestoreTerminalOnSignal(false);
}

void StartForTest(const TerminalTraits& traits, Writer writer, Clock clock) {
  Activate(traits, std::move(writer), clock, false);
}

void ResetForTest() { presenter = PresenterState{}; }

}  // namespace platform::presenter
