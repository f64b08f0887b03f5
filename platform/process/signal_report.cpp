#include "platform/process/signal_report.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/process/signal_safe_write.h"

namespace platform::process {
namespace {

// Two buffers, so the handler always finds a complete one: the run fills
// the one not in use, then switches.
constexpr size_t kLinesCapacity = 16 * 1024;
struct Lines {
  char bytes[kLinesCapacity];
  size_t length;
};
Lines lines[2] = {};
volatile sig_atomic_t current = 0;

}  // namespace

void SetLinesForSignal(std::string_view text) {
  size_t length = text.size();
  if (length > kLinesCapacity) {
    const size_t lastEnd = text.substr(0, kLinesCapacity).find_last_of('\n');
    length = lastEnd == std::string_view::npos ? 0 : lastEnd + 1;
  }
  const sig_atomic_t spare = 1 - current;
  if (length != 0) std::memcpy(lines[spare].bytes, text.data(), length);
  lines[spare].length = length;
  current = spare;
}

void WriteLinesOnSignal() {
  const Lines& kept = lines[current];
  WriteAllOrGiveUp(STDERR_FILENO, kept.bytes, kept.length);
}

}  // namespace platform::process
