// The window's line counters are single-precision numbers that grow by 1.0
// a line. They count exactly up to 2^24; there a further 1.0 rounds back,
// so a counter stays at 2^24. Lines counted several at once must leave it
// where as many additions of 1.0 would.
#pragma once

#include <algorithm>

namespace cleanup {

// `count` (a whole number reached by additions of 1.0) after `lines` more.
inline float CountedOneByOne(float count, int lines) {
  constexpr double kLastExact = 16777216.0;
  const double sum = static_cast<double>(count) + lines;
  return static_cast<float>(std::min(sum, std::max(kLastExact, static_cast<double>(count))));
}

}  // namespace cleanup
