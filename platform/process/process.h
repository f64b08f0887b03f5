// Process services of the host: the command tail, the kind of standard
// output, buffered standard output, and the way the program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// Thrown by Exit() and caught by main(), which then returns the code. Tests
// catch it to see how a run ended without ending the test process.
struct ProgramExit {
  int code;
};

// Records the program's arguments; CommandTail() joins them with single blanks.
void SetArguments(int argc, const char* const* argv);
void SetCommandTail(std::string_view tail);  // tests: one argument
const std::string& CommandTail();
// The arguments after the program's name, one by one.
const std::vector<std::string>& Arguments();

// Is standard output the console (a terminal)? Fixed at start, overridable by tests.
bool StdoutIsConsole();
void SetStdoutIsConsole(bool isConsole);
// True once a test has set the kind of standard output: the console then
// lives in display memory only and nothing is drawn on the real standard
// output (the test runner's), whatever it is.
bool StdoutKindOverridden();

// Buffered standard output (one write per few kilobytes, flushed at the end).
void WriteStdout(std::string_view bytes);
void FlushStdout();
// Tests: capture what would go to standard output instead of writing it.
void CaptureStdout(bool capture);
const std::string& CapturedStdout();
void ClearCapturedStdout();

// Ends the program with an exit status: throws ProgramExit.
[[noreturn]] void Exit(int code);

}  // namespace platform::process
