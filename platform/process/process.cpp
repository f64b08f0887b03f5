#include "platform/process/process.h"

#include <unistd.h>

#include <cerrno>

#include "platform/host/host.h"

namespace platform::process {
namespace {

constexpr size_t kFlushThreshold = 4096;

ProcessIo& Io() { return CurrentHost().io; }

void WriteAll(const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // standard output is gone; nothing sensible is left to do
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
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

void WriteStdout(std::string_view bytes) {
  std::string& pending = Io().pendingStdout;
  pending.append(bytes);
  if (pending.size() >= kFlushThreshold) FlushStdout();
}

void FlushStdout() {
  ProcessIo& io = Io();
  if (io.pendingStdout.empty()) return;
  if (io.stdoutSink) {
    io.stdoutSink(io.pendingStdout);
  } else {
    WriteAll(io.pendingStdout.data(), io.pendingStdout.size());
  }
  io.pendingStdout.clear();
}

void Exit(int code) { throw ProgramExit{code}; }

}  // namespace platform::process
