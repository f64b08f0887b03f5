// A whole write for signal handlers: write(2) only, retried after an
// interrupt, given up at the first failure (nothing is left to report it to).
#pragma once

#include <cstddef>

namespace platform::process {

void WriteAllOrGiveUp(int fd, const char* bytes, size_t length);

}  // namespace platform::process
