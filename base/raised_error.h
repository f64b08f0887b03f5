// A raised failure: an error number 1-255 (named in error_numbers.h), thrown
// by whatever operation fails and caught once, by the program's error trap.
// It belongs to no layer: the console and the file channels both raise it,
// and only the program above them catches it.
#pragma once

#include <cstdint>

#include "base/error_numbers.h"

struct ErrorNumber {
  int16_t number;
};

[[noreturn]] inline void RaiseError(int16_t number) { throw ErrorNumber{number}; }
