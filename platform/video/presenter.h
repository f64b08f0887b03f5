// Shows page 0 of the display memory on the user's terminal, the way a
// monitor scans video memory: only changed cells, one write per refresh.
// Inactive (headless) when standard output is not a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/video/terminal_render.h"

namespace platform::presenter {

// Takes over the terminal when standard output is one (and no test has
// overridden its kind): hides its cursor. Always installs the handlers that
// end the process with 128 + the signal on SIGINT, SIGTERM and SIGHUP,
// giving the terminal back first when it was taken over.
void Start();
bool Active();

// Output went into display memory: refresh if the last refresh is older
// than about 1/60 s.
void NoteOutput();
// Refresh now.
void Refresh();
// The whole screen was cleared: on a terminal larger than 80x25 the cells
// outside the picture are blanked as well at the next refresh.
void NoteFullClear();
void Beep();

// Last refresh, attributes reset, terminal cursor at column 1 of the row
// below the picture (see prompt_placement.h) and shown when the display's
// cursor is visible. The screen stays.
void Stop();

// The shortest time between two refreshes that NoteOutput() causes.
constexpr uint64_t kRefreshIntervalNanoseconds = 16'666'667;

// Tests: run the presenter on a terminal of the given traits, its output
// going to `writer` (one call per write(2) it would make) and its time taken
// from `clock` (monotonic nanoseconds). Installs no signal handlers.
using Writer = std::function<void(std::string_view bytes)>;
using Clock = uint64_t (*)();
void StartForTest(const TerminalTraits& traits, Writer writer, Clock clock);
// Tests: back to the inactive presenter on the real terminal seams.
void ResetForTest();

}  // namespace platform::presenter
