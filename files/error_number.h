// A raised failure: an error number 1-255. Thrown by any operation that
// fails and caught once, by the program's error trap.
#pragma once

#include <cstdint>

struct ErrorNumber {
  int16_t number;
};

[[noreturn]] inline void RaiseError(int16_t number) { throw ErrorNumber{number}; }
