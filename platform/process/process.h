// Process services of the host: the command tail, the kind of standard
// output, buffered standard output, and the way the program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// Thrown by Exit() and caught by main(), which then returns the code (an
// in-process run catches it the same way).
struct ProgramExit {
  int code;
};

// These work on the installed host's ProcessIo (platform/host/host.h).

// Records the program's arguments; CommandTail() joins them with single blanks.
void SetArguments(int argc, const char* const* argv);
const std::string& CommandTail();
// The arguments after the program's name, one by one.
const std::vector<std::string>& Arguments();

// Is standard output the console (a terminal)? Fixed when the host is made.
bool StdoutIsConsole();

// Buffered standard output (one write per few kilobytes, flushed at the end).
void WriteStdout(std::string_view bytes);
void FlushStdout();

// Ends the program with an exit status: throws ProgramExit.
[[noreturn]] void Exit(int code);

}  // namespace platform::process
