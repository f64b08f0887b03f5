// Shows page 0 of the display memory on the user's terminal, the way a
// monitor scans video memory: only changed cells, one write per refresh.
// Inactive (headless) when standard output is not a terminal.
#pragma once

#include <cstdint>

#include "platform/video/presenter_state.h"

namespace platform::presenter {

// Takes over the installed host's terminal when one is attached and standard
// output is the console: hides its cursor. When the terminal owns the
// process end (the real process), installs the handlers that end the
// process with 128 + the signal on SIGINT, SIGTERM and SIGHUP, giving the
// terminal back first when it was taken over.
void Start();

// Output went into display memory: refresh if the last refresh is older
// than about 1/60 s.
void NoteOutput();
// Whether NoteOutput() now would refresh. Reads the clock, changes nothing.
bool RefreshDue();
// Refresh now.
void Refresh();
// A retrace delay of `units` units of 2.09 ms: while the picture is shown,
// a refresh, then the wait (unless the display's delays do not sleep).
// Headless nobody would see what the wait paces: nothing is refreshed and
// nothing sleeps.
void PaceRetraceDelay(uint32_t units);
// The whole screen was cleared: on a terminal larger than 80x25 the cells
// outside the picture are blanked as well at the next refresh.
void NoteFullClear();
void Beep();

// Last refresh, attributes reset, terminal cursor at column 1 of the row
// below the picture (see prompt_placement.h) and shown when the display's
// cursor is visible. The screen stays. False when memory ran out for the
// last refresh: the terminal is then given back as a signal gives it back,
// showing the picture as last refreshed.
bool Stop();

// The shortest time between two refreshes that NoteOutput() causes.
constexpr uint64_t kRefreshIntervalNanoseconds = 16'666'667;
// One retrace delay unit: 25 retrace starts of the colour display.
constexpr uint64_t kRetraceDelayUnitNanoseconds = 2'090'000;

}  // namespace platform::presenter
