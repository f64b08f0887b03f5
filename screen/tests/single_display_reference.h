// A slow reference of the single-precision display: the exact decimal value of
// the float, worked out with schoolbook arithmetic on decimal digit strings,
// then the display rules applied to that string. Shared by the unit test and
// the number display's fuzz target.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace screentest {

// Most significant digit first.
inline std::string MultiplyDigits(const std::string& digits, int factor) {
  std::string product(digits.size(), '0');
  int carry = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    const int value = (digits[i] - '0') * factor + carry;
    product[i] = static_cast<char>('0' + value % 10);
    carry = value / 10;
  }
  while (carry > 0) {
    product.insert(product.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
  return product;
}

// Adds one to the last digit; may grow by a digit.
inline std::string IncrementDigits(std::string digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

// value = digits x 10^exponent
struct ExactDecimal {
  std::string digits;
  int exponent;
};

inline void StripTrailingZeros(ExactDecimal& number) {
  while (number.digits.size() > 1 && number.digits.back() == '0') {
    number.digits.pop_back();
    ++number.exponent;
  }
}

// Keeps `keep` digits: `roundUp` decides from the dropped part.
inline void Shorten(ExactDecimal& number, size_t keep, bool roundUp) {
  number.exponent += static_cast<int>(number.digits.size() - keep);
  number.digits.resize(keep);
  if (roundUp) number.digits = IncrementDigits(number.digits);
  StripTrailingZeros(number);
}

inline ExactDecimal ExactValueOf(float magnitude) {
  const uint32_t bits = std::bit_cast<uint32_t>(magnitude);
  const int biased = static_cast<int>(bits >> 23);
  uint32_t mantissa = bits & 0x7FFFFF;
  int binaryExponent = -149;
  if (biased != 0) {
    mantissa |= 0x800000;
    binaryExponent = biased - 150;
  }
  ExactDecimal number{std::to_string(mantissa), 0};
  for (int i = 0; i < binaryExponent; ++i) number.digits = MultiplyDigits(number.digits, 2);
  // m / 2^q = m * 5^q / 10^q
  for (int i = 0; i < -binaryExponent; ++i) number.digits = MultiplyDigits(number.digits, 5);
  if (binaryExponent < 0) number.exponent = binaryExponent;
  StripTrailingZeros(number);
  return number;
}

// Nearest with ties to even; ties cannot change the final seven digits anyway.
inline void RoundToSixteenDigits(ExactDecimal& number) {
  if (number.digits.size() <= 16) return;
  const std::string rest = number.digits.substr(16);
  const bool aboveHalf = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
  const bool exactHalf = rest[0] == '5' && !aboveHalf;
  const bool lastOdd = (number.digits[15] - '0') % 2 == 1;
  Shorten(number, 16, aboveHalf || (exactHalf && lastOdd));
}

inline void RoundToSevenByEighth(ExactDecimal& number) {
  if (number.digits.size() <= 7) return;
  Shorten(number, 7, number.digits[7] >= '5');
}

inline std::string ReferenceDisplayText(float value) {
  const std::string sign = std::signbit(value) && value != 0 ? "-" : " ";
  const float magnitude = std::fabs(value);
  if (magnitude == 0) return " 0 ";
  ExactDecimal number = ExactValueOf(magnitude);
  RoundToSixteenDigits(number);
  RoundToSevenByEighth(number);
  const std::string& digits = number.digits;
  const int count = static_cast<int>(digits.size());
  const int scientific = count + number.exponent - 1;  // power of ten of the first digit
  std::string text;
  if (std::abs(number.exponent) <= 7 && scientific <= 6) {
    // Lay the digits into a wide field of zeros and cut it at the point.
    const int pointAt = scientific + 1;  // digits before the point (may be <= 0)
    if (pointAt >= count) {
      text = digits + std::string(static_cast<size_t>(pointAt - count), '0');
    } else if (pointAt > 0) {
      text = digits.substr(0, static_cast<size_t>(pointAt)) + "." + digits.substr(static_cast<size_t>(pointAt));
    } else {
      text = "." + std::string(static_cast<size_t>(-pointAt), '0') + digits;
    }
  } else {
    text = digits.substr(0, 1);
    if (count > 1) text += "." + digits.substr(1);
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "E%c%02d", scientific < 0 ? '-' : '+', std::abs(scientific));
    text += exponent;
  }
  return sign + text + " ";
}

}  // namespace screentest
