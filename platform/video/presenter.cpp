#include "platform/video/presenter.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/process/process.h"
#include "platform/process/process_io.h"
#include "platform/process/process_io_access.h"
#include "platform/process/terminal_input.h"
#include "platform/video/display.h"
#include "platform/video/prompt_placement.h"
#include "platform/video/refresh_timer.h"
#include "platform/video/terminal_env.h"
#include "platform/video/terminal_signals.h"
#include "platform/video/video.h"
#include "platform/video/video_state_access.h"

namespace platform::presenter {
namespace {

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetAttributes = "\x1b[0m";
constexpr int kMostBellsPerRefresh = 8;

// The clock where no refresh timer could be had: the coarse one is cheap, and
// its resolution (a few milliseconds) is fine for a 1/60 s refresh interval.
uint64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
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

void SleepNanoseconds(uint64_t nanoseconds) {
  timespec pause{static_cast<time_t>(nanoseconds / 1'000'000'000ULL),
                 static_cast<long>(nanoseconds % 1'000'000'000ULL)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void Write(std::string_view bytes) {
  if (Connected().writer) {
    Connected().writer(bytes);
  } else {
    WriteToStdout(bytes);
  }
}

uint64_t Now() { return Connected().clock != nullptr ? Connected().clock() : MonotonicNanoseconds(); }

Frame PageZero() {
  Frame frame;
  std::memcpy(frame.data(), video::Memory() + video::kColourOffset, frame.size());
  return frame;
}

// A resized terminal has lost the picture: draw it again on a blank screen.
void FollowTerminalSize() {
  PresenterState& session = Session();
  if (!session.followTerminalSize) return;
  const TerminalSize size = QueryTerminalSize(STDOUT_FILENO);
  if (size.rows == session.traits.rows && size.columns == session.traits.columns) return;
  session.traits.rows = size.rows;
  session.traits.columns = size.columns;
  session.clearPending = true;
}

// Continued after a stop: the continuation drew the picture as last shown;
// the next refresh draws every cell again, in case the stop came in the
// middle of a write.
void NoteContinuation() {
  if (TakeRedrawRequest()) Session().redrawPending = true;
}

void PrepareRedraw(const Frame& shown) {
  if (!Connected().ownsProcessEnd) return;  // only the real process is continued
  SetSignalRedrawPicture(shown, Session().traits);
}

// The clock's time where the clock paces the refreshes (the timer reads none).
uint64_t ClockTime(const PresenterState& session) { return session.timed ? 0 : Now(); }

// The refresh interval starts again: the timer armed, or the clock's time kept.
void StartRefreshInterval(PresenterState& session, uint64_t now) {
  if (session.timed) {
    ArmRefreshTimer(kRefreshIntervalNanoseconds);
  } else {
    session.lastRefresh = now;
  }
}

// Everything a refresh sends (`now`: ClockTime()): pending bells, a clear,
// the changed cells.
std::string RefreshBytes(uint64_t now) {
  PresenterState& session = Session();
  FollowTerminalSize();
  NoteContinuation();
  std::string bytes(static_cast<size_t>(session.pendingBells), '\a');
  session.pendingBells = 0;
  if (session.redrawPending) {
    bytes += kHideCursor;
    session.shownKnown = false;
    session.redrawPending = false;
  }
  if (session.clearPending) {
    bytes += kClearTerminal;
    session.clearPending = false;
    session.shownKnown = false;
  }
  const Frame next = PageZero();
  const size_t changesStart = bytes.size();
  const bool drawnWhole = !session.shownKnown;
  bytes += RenderChanges(drawnWhole ? nullptr : &session.shown, next, session.traits);
  // Where the terminal shows what it showed, so do the continuation's picture
  // and the place a signal leaves the prompt.
  if (bytes.size() > changesStart || drawnWhole) {
    // A continuation after Ctrl-Z draws what this refresh shows.
    PrepareRedraw(next);
    // A signal from now on puts the prompt below what this refresh shows.
    SetSignalRestorePlacement(PromptPlacementBytes(next, session.traits.rows));
  }
  session.shown = next;
  session.shownKnown = true;
  session.refreshedOnce = true;
  StartRefreshInterval(session, now);
  return bytes;
}

void Send(std::string_view bytes) {
  if (!bytes.empty()) Write(bytes);
}

// No memory for a last refresh: the terminal is given back as a signal
// gives it back, below what was last shown.
void GiveTerminalBackWithoutRefresh() {
  if (!Connected().writer) {
    WriteSignalRestoreBytes();
    return;
  }
  try {
    Connected().writer(SignalRestoreBytes());
  } catch (const std::bad_alloc&) {
    // Nothing is left to give the terminal back with.
  }
}

void GiveTerminalBackAtExit() {
  if (SessionInstalled()) static_cast<void>(Stop());
}

}  // namespace

void Start() {
  const Terminal& terminal = Connected();
  PresenterState& session = Session();
  session = PresenterState{};
  if (terminal.ownsProcessEnd) InstallSignalHandlers();
  if (!terminal.attached || !process::StdoutIsConsole()) {
    if (terminal.ownsProcessEnd) SetRestoreTerminalOnSignal(false);
    return;
  }
  // Restore on a signal from before the cursor is hidden on.
  if (terminal.ownsProcessEnd) SetRestoreTerminalOnSignal(true);
  session.active = true;
  session.traits = terminal.traits ? *terminal.traits : DetectTerminal();
  session.followTerminalSize = !terminal.traits.has_value();
  // Only a given clock (a test's) is read to pace the refreshes.
  session.timed = terminal.clock == nullptr && StartRefreshTimer();
  Send(kHideCursor);
  // A run that waits for input shows everything it has done so far (also
  // to a signal that ends it while it waits).
  process::Io().beforeInputWait = [] { Refresh(); };
  if (terminal.ownsProcessEnd) {
    // Keys typed from now on stay out of the picture (and queued for the
    // shell).
    process::QuietTerminalInput(STDOUT_FILENO);
    // An end that skips Stop() (exit() from anywhere) still gives the
    // terminal back.
    static const bool stopAtExitRegistered = std::atexit(GiveTerminalBackAtExit) == 0;
    (void)stopAtExitRegistered;
  }
}

namespace {
bool IntervalOver(const PresenterState& session, uint64_t now) {
  if (session.timed) return RefreshIntervalOver();
  return now - session.lastRefresh >= kRefreshIntervalNanoseconds;
}

bool Due(const PresenterState& session, uint64_t now) {
  return !session.refreshedOnce || session.redrawPending || IntervalOver(session, now);
}
}  // namespace

void NoteOutput() {
  PresenterState& session = Session();
  if (!session.active) return;
  const uint64_t now = ClockTime(session);
  NoteContinuation();
  if (!Due(session, now)) return;
  Send(RefreshBytes(now));
}

bool RefreshDue() {
  const PresenterState& session = Session();
  if (!session.active) return false;
  NoteContinuation();
  return Due(session, ClockTime(session));
}

void Refresh() {
  PresenterState& session = Session();
  if (!session.active) return;
  Send(RefreshBytes(ClockTime(session)));
}

void PaceRetraceDelay(uint32_t units) {
  PresenterState& session = Session();
  if (!session.active) return;
  Send(RefreshBytes(ClockTime(session)));
  if (!video::Shown().delaysSleep || units == 0) return;
  const uint64_t nanoseconds = static_cast<uint64_t>(units) * kRetraceDelayUnitNanoseconds;
  if (Connected().sleeper != nullptr) {
    Connected().sleeper(nanoseconds);
  } else {
    SleepNanoseconds(nanoseconds);
  }
}

void NoteFullClear() {
  PresenterState& session = Session();
  if (session.active) session.clearPending = true;
}

void Beep() {
  PresenterState& session = Session();
  if (session.active) session.pendingBells = std::min(session.pendingBells + 1, kMostBellsPerRefresh);
}

bool Stop() {
  PresenterState& session = Session();
  if (!session.active) return true;
  bool refreshed = true;
  try {
    std::string bytes = RefreshBytes(ClockTime(session));
    bytes += kResetAttributes;
    bytes += PromptPlacementBytes(session.shown, session.traits.rows);
    if (video::CursorVisible()) bytes += kShowCursor;
    Send(bytes);
  } catch (const std::bad_alloc&) {
    GiveTerminalBackWithoutRefresh();
    refreshed = false;
  }
  session.active = false;
  if (session.timed) StopRefreshTimer();
  process::Io().beforeInputWait = nullptr;
  SetRestoreTerminalOnSignal(false);
  process::GiveTerminalInputBack();
  return refreshed;
}

}  // namespace platform::presenter
