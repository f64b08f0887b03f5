// The terminal the display is shown on, and what the presenter knows of it.
// Both live in the installed platform::Host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/video/terminal_render.h"

namespace platform::presenter {

// Where the presenter's bytes go (one call per write(2)), and its clock
// (monotonic nanoseconds).
using Writer = std::function<void(std::string_view bytes)>;
using Clock = uint64_t (*)();
// Waits the given number of nanoseconds.
using Sleeper = void (*)(uint64_t nanoseconds);

struct Terminal {
  // A terminal is there to draw on. Without one (or when standard output is
  // not the console) the display lives in memory only.
  bool attached = false;
  // What it can show; unset: read from the environment and the terminal
  // driver at the start, and its size followed at every refresh.
  std::optional<TerminalTraits> traits;
  Writer writer;          // empty: write(2) to standard output
  // nullptr: the refresh timer says when a refresh is due (refresh_timer.h),
  // the clock only where no timer can be had
  Clock clock = nullptr;
  Sleeper sleeper = nullptr;  // nullptr: nanosleep(2)
  // The presenter ends the process on SIGINT, SIGTERM and SIGHUP, gives the
  // terminal back at exit() and on Ctrl-Z, and turns the terminal's echo
  // off while the picture is shown (the real process; not a terminal in a
  // test).
  bool ownsProcessEnd = true;
};

struct PresenterState {
  bool active = false;
  bool followTerminalSize = true;  // real terminal: its size is asked at every refresh
  TerminalTraits traits;
  Frame shown{};
  bool shownKnown = false;  // false: the terminal's content is unknown
  bool clearPending = false;
  bool redrawPending = false;  // continued after a stop: cursor hidden again, everything drawn
  int pendingBells = 0;
  bool refreshedOnce = false;
  bool timed = false;        // the refresh timer paces the refreshes, not the clock
  uint64_t lastRefresh = 0;  // by the clock
};

}  // namespace platform::presenter
