// The program's entry: start-up check, error trap, run modes and program end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cleanup {

// Runs the whole program on the platform's command tail. Ends by throwing
// platform::process::ProgramExit with the exit status.
void ProgramEntry();

// The command tail as the program sees it: leading blanks (0x20 only)
// skipped, cut at the first CR or NUL, a-z upper-cased, the rest unchanged.
std::string NormaliseCommandTail(std::string_view raw);
// The same text as the user spelled it (not upper-cased), for naming the
// file a failure concerns.
std::string SpelledCommandTail(std::string_view raw);

// Reads the list file named after the "@" and cleans every listing it names.
[[noreturn]] void ProcessListFile();

// Reports a raised error number at the cursor and ends the program, or
// the name under way of several (EndAfterFailure).
[[noreturn]] void ErrorTrap(int16_t errorNumber);

// The end of the work after a failure has been shown: the program end, or,
// while one name of several is worked on, the end of that name alone (its
// files closed, the window's rows moved up one); the run then goes on with
// the next name.
[[noreturn]] void EndAfterFailure();

// The one program end: every channel closed, the console given back, exit.
[[noreturn]] void ProgramEnd(int exitStatus);

}  // namespace cleanup
