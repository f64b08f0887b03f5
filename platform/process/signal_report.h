// The failure lines a run keeps for its end (they wait while the picture is
// on the terminal standard error goes to), in a form an ending-signal
// handler can write: a signal later in the run would otherwise lose them.
#pragma once

#include <string_view>

namespace platform::process {

// The lines (each with its line end) a signal writes now; empty: none.
// Lines that do not fit the handler's room are left out whole.
void SetLinesForSignal(std::string_view lines);
// Writes them to standard error with write(2) only (called by the handlers).
void WriteLinesOnSignal();

}  // namespace platform::process
