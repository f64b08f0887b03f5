// The display text of numbers, and the single-to-integer rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace screen {

// " 53 ", "-5 ": sign position, digits, one blank.
std::string IntegerDisplayText(int16_t value);
// At most 7 significant digits, exponent form from 1E+07 on: " 12.5 ", " 1E+07 ".
// Infinities show as " INF " / "-INF " and NaNs as " NAN " (the program never
// computes either).
std::string SingleDisplayText(float value);
// A number's display text held in place, without allocating.
struct ShortNumberText {
  std::array<char, 16> bytes{};
  uint8_t size = 0;
  std::string_view View() const { return {bytes.data(), size}; }
};
// SingleDisplayText of a whole number below 10^7 in magnitude (every counter
// the program shows) held in place; nothing for any other value.
std::optional<ShortNumberText> WholeSingleDisplayText(float value);
// The size of WholeSingleDisplayText(value) (sign position, digits, one
// blank), found without making the text; 0 where that gives nothing.
int WholeSingleDisplaySize(float value);

// Nearest integer, exact halves to the even neighbour. A value whose nearest
// integer lies outside -32768..32767 (or a NaN) raises 6 (overflow).
int16_t SingleToInteger(float value);

}  // namespace screen
