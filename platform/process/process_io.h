// The process's input and output as the program sees them. One instance
// lives in the installed platform::Host.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// Room for the line the run ends with on standard error: a name as long as
// the host's longest path, with the words around it.
inline constexpr size_t kEndingLineCapacity = 4096 + 256;

struct ProcessIo {
  std::string commandTail;              // the arguments joined by single blanks
  std::vector<std::string> arguments;   // the arguments after the program name, one by one
  bool stdoutIsConsole = false;  // standard output is the console (a terminal)
  std::string pendingStdout;     // bytes waiting for standard output
  // Where standard output's bytes go when flushed; it answers 0, or the
  // errno of a failed write. Empty: write(2) to fd 1.
  std::function<int(std::string_view bytes)> stdoutSink;
  // Nothing more reaches standard output: asked for (quiet), or a write to
  // it failed (stdoutError then holds its errno).
  bool stdoutDiscarded = false;
  int stdoutError = 0;
  // The console's texts go nowhere while standard output stays open for
  // the run's own report lines (a dry run, a summary).
  bool consoleTextsDiscarded = false;

  // The line for standard error, kept in place (no allocation), so that a
  // run that ran out of memory can still give it; written at the process end.
  std::array<char, kEndingLineCapacity> endingLine{};
  size_t endingLineLength = 0;
  // Lines of earlier failures of a run that went on past them, each with its
  // line end, written before the line above.
  std::string keptEndingLines;
  // Standard error is the terminal the screen is drawn on: its lines wait
  // until the picture is finished.
  bool stderrOnTheScreen = false;
  // Where that line goes; empty: write(2) to fd 2.
  std::function<void(std::string_view bytes)> stderrSink;

  // Called before the run reads from a stream (a FIFO, a socket), where it
  // may wait for its writer: the presenter brings the picture up to date,
  // so a run waiting for input shows all it has done. Null: nothing to do.
  void (*beforeInputWait)() = nullptr;
};

}  // namespace platform::process
