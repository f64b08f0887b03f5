// Shows page 0 of the display memory on the user's terminal, the way a
// monitor scans video memory: only changed cells, one write per refresh.
// Inactive (headless) when standard output is not a terminal.
#pragma once

#include <cstdint>

namespace platform::presenter {

// Takes over the terminal when standard output is one: hides its cursor and
// installs the signal handlers that give the terminal back on SIGINT,
// SIGTERM and SIGHUP.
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

// Last refresh, terminal cursor at the BIOS cursor of page 0 and shown when
// the display's cursor is visible, attributes reset. The screen stays.
void Stop();

}  // namespace platform::presenter
