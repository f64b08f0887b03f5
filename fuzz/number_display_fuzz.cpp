// Fuzz target: the number display over arbitrary single-precision bit
// patterns (4 bytes) and 16-bit integers (2 bytes), against slow references:
// the exact decimal expansion for singles, the standard library for the
// integers and for the single-to-integer rounding.
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/raised_error.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_bytes.h"
#include "screen/number_format.h"
#include "screen/tests/single_display_reference.h"

namespace {

std::string NonFiniteText(float value) {
  if (std::isnan(value)) return " NAN ";
  return value < 0 ? "-INF " : " INF ";
}

void CheckSingleText(float value) {
  const std::string shown = screen::SingleDisplayText(value);
  const std::string expected = std::isfinite(value) ? screentest::ReferenceDisplayText(value) : NonFiniteText(value);
  FUZZ_CHECK(shown == expected, "bits 0x%08x: shown \"%s\", expected \"%s\"", std::bit_cast<uint32_t>(value),
             shown.c_str(), expected.c_str());
  // Sign position, at most 7 digits with a point and an exponent, one blank.
  FUZZ_CHECK(shown.size() <= 15, "bits 0x%08x: \"%s\" is too long", std::bit_cast<uint32_t>(value), shown.c_str());
}

// Nearest, halves to even (the default rounding of the floating-point unit),
// or 6 outside the 16-bit range.
int RaisedOrValue(float value, bool reference) {
  if (reference) {
    if (std::isnan(value)) return -6;
    const double nearest = std::nearbyint(static_cast<double>(value));
    if (nearest < -32768.0 || nearest > 32767.0) return -6;
    return static_cast<int>(nearest);
  }
  try {
    return screen::SingleToInteger(value);
  } catch (const ErrorNumber& error) {
    return -error.number;
  }
}

void CheckSingleToInteger(float value) {
  const int real = RaisedOrValue(value, false);
  const int expected = RaisedOrValue(value, true);
  FUZZ_CHECK(real == expected, "bits 0x%08x: %d, expected %d (negative: the number raised)",
             std::bit_cast<uint32_t>(value), real, expected);
}

void CheckIntegerText(int16_t value) {
  const std::string shown = screen::IntegerDisplayText(value);
  const std::string expected = (value < 0 ? "" : " ") + std::to_string(value) + " ";
  FUZZ_CHECK(shown == expected, "%d: shown \"%s\"", value, shown.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::fesetround(FE_TONEAREST);
  fuzzing::InputBytes input(data, size);
  while (input.remaining() >= 4) {
    const float value = std::bit_cast<float>(input.DoubleWord());
    CheckSingleText(value);
    CheckSingleToInteger(value);
  }
  if (input.remaining() >= 2) CheckIntegerText(static_cast<int16_t>(input.Word()));
  return 0;
}
