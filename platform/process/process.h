// Process services of the host: the command tail, the kind of standard
// output, buffered standard output, the line left on standard error, and
// the way the program ends.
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

// Thrown when a write to standard output fails (a full disk behind it, a
// device that takes nothing): the run ends at once. `error` is the errno.
struct StdoutFailed {
  int error;
};

// These work on the installed host's ProcessIo (process_io_access.h).

// Records the program's arguments; CommandTail() joins them with single blanks.
void SetArguments(int argc, const char* const* argv);
const std::string& CommandTail();
// The arguments after the program's name, one by one.
const std::vector<std::string>& Arguments();

// Is standard output the console (a terminal)? Fixed when the host is made,
// until DiscardStdout().
bool StdoutIsConsole();

// Buffered standard output (one write per few kilobytes, flushed at the end).
// A failed write throws StdoutFailed; from then on nothing more is written.
void WriteStdout(std::string_view bytes);
void FlushStdout();
// Nothing reaches standard output any more, and it is no console: the
// display stays in memory and the console's texts go nowhere.
void DiscardStdout();
// The console's texts go nowhere and standard output is no console (the
// display stays in memory), while WriteReport still reaches standard output.
void DiscardConsoleTexts();
// A line of the run's own report on standard output (buffered as above).
void WriteReport(std::string_view bytes);
// Whether the console's texts go nowhere (standard output discarded, or
// only the run's report reaches it).
bool ConsoleTextsDiscarded();

// The one line the run leaves on standard error (without its line end).
// The first line set stays; the text is cut to the room there is.
void SetEndingLine(std::string_view line);
// Frees the place of the line set so far for the line of a later failure.
// While the picture is drawn on the terminal standard error goes to, the
// line is kept for the end, after the lines kept before it; otherwise it is
// written now, after standard output is flushed (which may throw
// StdoutFailed). False when there was no
// memory to keep it: the line then stays where it is, and no later line can
// be set.
bool KeepEndingLine();
// Writes the kept lines and that line to standard error, each with a line
// end, once. Called at the
// very end, after the terminal has been given back, so on the terminal the
// line stands below the picture and the shell's prompt below the line.
void WriteEndingLine();

// The run may now wait for input (a read from a FIFO or a socket): runs the
// host's hook for that, if one is set (ProcessIo::beforeInputWait).
void BeforeWaitingForInput();

// Ends the program with an exit status: throws ProgramExit.
[[noreturn]] void Exit(int code);

}  // namespace platform::process
