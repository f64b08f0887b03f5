#include "platform/process/process.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/process/process_io.h"
#include "platform/process/process_io_access.h"
#include "platform/process/signal_report.h"

namespace platform::process {
namespace {

constexpr size_t kFlushThreshold = 4096;

// 0, or the errno of the write that failed.
int WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace

void SetArguments(int argc, const char* const* argv) {
  std::string& commandTail = Io().commandTail;
  std::vector<std::string>& arguments = Io().arguments;
  commandTail.clear();
  arguments.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandTail += ' ';
    commandTail += argv[i];
    arguments.emplace_back(argv[i]);
  }
}

const std::string& CommandTail() { return Io().commandTail; }
const std::vector<std::string>& Arguments() { return Io().arguments; }

bool StdoutIsConsole() { return Io().stdoutIsConsole; }

namespace {

void AppendStdout(std::string_view bytes) {
  ProcessIo& io = Io();
  io.pendingStdout.append(bytes);
  if (io.pendingStdout.size() >= kFlushThreshold) FlushStdout();
}

void WriteStderr(std::string_view bytes) {
  ProcessIo& io = Io();
  if (io.stderrSink) {
    io.stderrSink(bytes);
  } else {
    WriteAll(STDERR_FILENO, bytes.data(), bytes.size());  // nowhere left to report a failure of this
  }
}

}  // namespace

void WriteStdout(std::string_view bytes) {
  ProcessIo& io = Io();
  if (io.stdoutDiscarded || io.consoleTextsDiscarded) return;
  AppendStdout(bytes);
}

void WriteReport(std::string_view bytes) {
  if (Io().stdoutDiscarded) return;
  AppendStdout(bytes);
}

void FlushStdout() {
  ProcessIo& io = Io();
  if (io.pendingStdout.empty() || io.stdoutDiscarded) {
    io.pendingStdout.clear();
    return;
  }
  const int error = io.stdoutSink ? io.stdoutSink(io.pendingStdout)
                                  : WriteAll(STDOUT_FILENO, io.pendingStdout.data(), io.pendingStdout.size());
  io.pendingStdout.clear();
  if (error != 0) {
    // Whatever the run prints from now on would fail the same way.
    io.stdoutDiscarded = true;
    io.stdoutError = error;
    throw StdoutFailed{error};
  }
}

void DiscardStdout() {
  ProcessIo& io = Io();
  io.stdoutDiscarded = true;
  io.stdoutIsConsole = false;
  io.pendingStdout.clear();
}

void DiscardConsoleTexts() {
  ProcessIo& io = Io();
  io.consoleTextsDiscarded = true;
  io.stdoutIsConsole = false;
}

bool ConsoleTextsDiscarded() {
  const ProcessIo& io = Io();
  return io.stdoutDiscarded || io.consoleTextsDiscarded;
}

void SetEndingLine(std::string_view line) {
  ProcessIo& io = Io();
  if (io.endingLineLength != 0) return;  // the first failure is the one reported
  // One byte stays free for the line end.
  const size_t length = std::min(line.size(), io.endingLine.size() - 1);
  std::memcpy(io.endingLine.data(), line.data(), length);
  io.endingLineLength = length;
}

bool KeepEndingLine() {
  ProcessIo& io = Io();
  if (io.endingLineLength == 0) return true;
  if (!io.stdoutIsConsole || !io.stderrOnTheScreen) {
    // No picture to wait for on standard error's terminal: the line goes
    // now, after what standard output holds so far, so an ending signal
    // cannot lose it and a log that takes both streams keeps their order.
    FlushStdout();
    io.endingLine[io.endingLineLength] = '\n';
    WriteStderr(std::string_view(io.endingLine.data(), io.endingLineLength + 1));
    io.endingLineLength = 0;
    return true;
  }
  try {
    io.keptEndingLines.reserve(io.keptEndingLines.size() + io.endingLineLength + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  io.keptEndingLines.append(io.endingLine.data(), io.endingLineLength);
  io.keptEndingLines += '\n';
  io.endingLineLength = 0;
  SetLinesForSignal(io.keptEndingLines);
  return true;
}

void WriteEndingLine() {
  ProcessIo& io = Io();
  if (!io.keptEndingLines.empty()) {
    WriteStderr(io.keptEndingLines);
    io.keptEndingLines.clear();
    SetLinesForSignal({});
  }
  if (io.endingLineLength == 0) return;
  // The line end goes in the same write, so the line is never split.
  io.endingLine[io.endingLineLength] = '\n';
  const std::string_view line(io.endingLine.data(), io.endingLineLength + 1);
  io.endingLineLength = 0;
  WriteStderr(line);
}

void BeforeWaitingForInput() {
  if (void (*const hook)() = Io().beforeInputWait) hook();
}

void Exit(int code) { throw ProgramExit{code}; }

}  // namespace platform::process
