#include "platform/process/process.h"

#include "platform/process/stdout_kind.h"

#include <unistd.h>

#include <cerrno>

namespace platform::process {
namespace {

std::string commandTail;
std::vector<std::string> arguments;
bool stdoutIsConsole = StdoutShowsAScreen();
bool stdoutKindOverridden = false;
std::string pending;  // bytes waiting for standard output
bool capturing = false;
std::string captured;
constexpr size_t kFlushThreshold = 4096;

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
  commandTail.clear();
  arguments.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandTail += ' ';
    commandTail += argv[i];
    arguments.emplace_back(argv[i]);
  }
}

void SetCommandTail(std::string_view tail) {
  commandTail.assign(tail);
  arguments.assign(1, commandTail);
}
const std::string& CommandTail() { return commandTail; }
const std::vector<std::string>& Arguments() { return arguments; }

bool StdoutIsConsole() { return stdoutIsConsole; }
void SetStdoutIsConsole(bool isConsole) {
  stdoutIsConsole = isConsole;
  stdoutKindOverridden = true;
}
bool StdoutKindOverridden() { return stdoutKindOverridden; }

void WriteStdout(std::string_view bytes) {
  if (capturing) {
    captured.append(bytes);
    return;
  }
  pending.append(bytes);
  if (pending.size() >= kFlushThreshold) FlushStdout();
}

void FlushStdout() {
  if (pending.empty()) return;
  WriteAll(pending.data(), pending.size());
  pending.clear();
}

void CaptureStdout(bool capture) { capturing = capture; }
const std::string& CapturedStdout() { return captured; }
void ClearCapturedStdout() { captured.clear(); }

void Exit(int code) { throw ProgramExit{code}; }

}  // namespace platform::process
