#include "screen/number_format.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/raised_error.h"
#include "screen/vector_paths.h"

namespace screen {
namespace {

constexpr int kShownDigits = 7;

// A positive decimal number: digits x 10^exponent, with no trailing zero in digits.
struct Decimal {
  uint64_t digits;
  int exponent;
};

int DigitCount(uint64_t number) {
  int count = 1;
  for (; number >= 10; number /= 10) ++count;
  return count;
}

uint64_t PowerOfTen(int exponent) {
  uint64_t power = 1;
  while (exponent-- > 0) power *= 10;
  return power;
}

void DropTrailingZeros(Decimal& number) {
  while (number.digits % 10 == 0) {
    number.digits /= 10;
    ++number.exponent;
  }
}

// "00" to "99": whole numbers are written two digits per step.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Sign position, the digits of `whole` (below 10^7: at most seven), one blank.
//
// The text is gathered in two 64-bit words, first byte lowest, and stored
// with one 16-byte write: the counters' text is read back at once in wide
// loads, which the processor serves straight from one such write but would
// have to wait for when it spans several narrow ones.
ShortNumberText WholeNumberChars(char sign, uint32_t whole) {
  static_assert(std::endian::native == std::endian::little, "the words are laid out first byte lowest");
  uint64_t digits = 0;  // the most significant digit in the lowest byte
  int count = 0;
  while (whole >= 100) {
    uint16_t pair;
    std::memcpy(&pair, kDigitPairs + 2 * (whole % 100), sizeof pair);
    digits = digits << 16 | pair;
    whole /= 100;
    count += 2;
  }
  if (whole >= 10) {
    uint16_t pair;
    std::memcpy(&pair, kDigitPairs + 2 * whole, sizeof pair);
    digits = digits << 16 | pair;
    count += 2;
  } else {
    digits = digits << 8 | ('0' + whole);
    count += 1;
  }
  // Bytes 0-7 and 8-15; the blank after seven digits is byte 8.
  const int blankAt = count + 1;
  const uint64_t blank = uint64_t{' '} << (8 * (blankAt % 8));
  uint64_t low = static_cast<uint8_t>(sign) | digits << 8;
  uint64_t high = 0;
  if (blankAt < 8) {
    low |= blank;
  } else {
    high = blank;
  }

  ShortNumberText text;
  static_assert(sizeof text.bytes == 2 * sizeof low);
#if DRAVELT_VECTOR_PATHS
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text.bytes.data()),
                   _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
#else
  std::memcpy(text.bytes.data(), &low, sizeof low);
  std::memcpy(text.bytes.data() + sizeof low, &high, sizeof high);
#endif
  text.size = static_cast<uint8_t>(count + 2);
  return text;
}

std::string WholeNumberText(char sign, uint32_t whole) { return std::string(WholeNumberChars(sign, whole).View()); }

// The exact binary value of a positive, finite magnitude rounded to 16
// significant digits.
Decimal SixteenDigits(float magnitude) {
  if (static_cast<double>(magnitude) < 1e16 && std::floor(magnitude) == magnitude) {
    // A whole number below 10^16 has at most 16 digits: nothing to round.
    Decimal number{static_cast<uint64_t>(magnitude), 0};
    DropTrailingZeros(number);
    return number;
  }
  // The double holds the float exactly, and printf rounds its exact value.
  // The text reads "d.ddddddddddddddde+XX".
  char text[32];
  std::snprintf(text, sizeof text, "%.15e", static_cast<double>(magnitude));
  uint64_t digits = static_cast<uint64_t>(text[0] - '0');
  for (int i = 2; i <= 16; ++i) digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
  Decimal number{digits, std::atoi(text + 18) - 15};
  DropTrailingZeros(number);
  return number;
}

// Keeps 7 digits, rounding by the eighth digit alone.
void ReduceToShownDigits(Decimal& number) {
  const int count = DigitCount(number.digits);
  if (count <= kShownDigits) return;
  const uint64_t dropped = PowerOfTen(count - kShownDigits);
  const bool roundUp = number.digits / (dropped / 10) % 10 >= 5;
  number.digits /= dropped;
  number.exponent += count - kShownDigits;
  if (roundUp) ++number.digits;  // 9999999 + 1 loses its zeros below
  DropTrailingZeros(number);
}

void AppendPlainNotation(std::string& text, const std::string& digits, int exponent) {
  const int count = static_cast<int>(digits.size());
  const int wholeDigits = count + exponent;
  if (exponent >= 0) {
    text += digits;
    text.append(static_cast<size_t>(exponent), '0');
  } else if (wholeDigits > 0) {
    text.append(digits, 0, static_cast<size_t>(wholeDigits));
    text += '.';
    text.append(digits, static_cast<size_t>(wholeDigits));
  } else {
    text += '.';
    text.append(static_cast<size_t>(-wholeDigits), '0');
    text += digits;
  }
}

void AppendExponentNotation(std::string& text, const std::string& digits, int exponent) {
  text += digits[0];
  if (digits.size() > 1) {
    text += '.';
    text.append(digits, 1);
  }
  const int power = static_cast<int>(digits.size()) + exponent - 1;
  text += 'E';
  text += power < 0 ? '-' : '+';
  const int magnitude = std::abs(power);
  if (magnitude < 10) text += '0';
  text += std::to_string(magnitude);
}

void AppendNumberText(std::string& text, const Decimal& number) {
  const std::string digits = std::to_string(number.digits);
  const int count = static_cast<int>(digits.size());
  if (std::abs(number.exponent) <= kShownDigits && count + number.exponent <= kShownDigits) {
    AppendPlainNotation(text, digits, number.exponent);
  } else {
    AppendExponentNotation(text, digits, number.exponent);
  }
}

std::string GeneralSingleText(char sign, float magnitude) {
  std::string text(1, sign);
  if (std::isnan(magnitude)) return " NAN ";
  if (std::isinf(magnitude)) return text + "INF ";
  Decimal number = SixteenDigits(magnitude);
  ReduceToShownDigits(number);
  AppendNumberText(text, number);
  text += ' ';
  return text;
}

}  // namespace

std::string IntegerDisplayText(int16_t value) {
  const int32_t wide = value;
  return WholeNumberText(wide < 0 ? '-' : ' ', static_cast<uint32_t>(wide < 0 ? -wide : wide));
}

namespace {

// The magnitude of a whole number below 10^7; nothing for any other value.
// Such numbers are their own seven digits: no rounding can touch them.
std::optional<uint32_t> ShortWholeMagnitude(float value) {
  const float magnitude = std::fabs(value);
  if (!(magnitude < 1e7f)) return std::nullopt;
  const auto whole = static_cast<uint32_t>(magnitude);
  if (static_cast<float>(whole) != magnitude) return std::nullopt;
  return whole;
}

}  // namespace

std::optional<ShortNumberText> WholeSingleDisplayText(float value) {
  const std::optional<uint32_t> whole = ShortWholeMagnitude(value);
  if (!whole) return std::nullopt;
  return WholeNumberChars(value < 0 ? '-' : ' ', *whole);
}

int WholeSingleDisplaySize(float value) {
  const std::optional<uint32_t> whole = ShortWholeMagnitude(value);
  if (!whole) return 0;
  // The digit count from the bit length: log10(2) is close to 1233 / 4096,
  // which may count one digit too many, taken back by one compare.
  static constexpr uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  const uint32_t nonZero = *whole | 1;  // 0 has one digit, as 1 has
  const auto estimate = static_cast<int>((std::bit_width(nonZero) * 1233) >> 12);
  const int digits = estimate + 1 - (nonZero < kPowersOfTen[estimate] ? 1 : 0);
  return digits + 2;
}

std::string SingleDisplayText(float value) {
  if (const std::optional<ShortNumberText> whole = WholeSingleDisplayText(value)) return std::string(whole->View());
  return GeneralSingleText(value < 0 ? '-' : ' ', std::fabs(value));
}

int16_t SingleToInteger(float value) {
  // roundf takes halves away from zero; an exact half (the fraction part of a
  // float is exact) goes to the even neighbour instead.
  const bool exactHalf = std::fabs(value - std::trunc(value)) == 0.5f;
  const float nearest = exactHalf ? 2 * std::round(value / 2) : std::round(value);
  if (!(nearest >= -32768.0f && nearest <= 32767.0f)) RaiseError(error_number::kOverflow);
  return static_cast<int16_t>(nearest);
}

}  // namespace screen
