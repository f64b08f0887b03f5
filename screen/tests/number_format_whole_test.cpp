// The counters' display text made in place: the same text SingleDisplayText gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "screen/number_format.h"

namespace {

// Runs both formatters on the same value and compares whole strings, so sign, digits and the
// closing blank must agree. The list takes both zeros and both ends of the accepted range,
// -9999999 and 9999999.
TEST(WholeSingleDisplayText, MatchesSingleDisplayTextForWholeNumbersBelowTenMillion) {
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 9.0f, 10.0f, 53.0f, -32768.0f, 65536.0f,
                          1058808.0f, 9999999.0f, -9999999.0f};
  for (const float value : values) {
    SCOPED_TRACE(value);
    const std::optional<screen::ShortNumberText> text = screen::WholeSingleDisplayText(value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::string(text->View()), screen::SingleDisplayText(value));
  }
  // A float holds whole numbers this small exactly, so adding 1 visits each of 0 to 2999 without
  // drift.
  for (float value = 0.0f; value < 3000.0f; value += 1.0f) {
    ASSERT_EQ(std::string(screen::WholeSingleDisplayText(value)->View()), screen::SingleDisplayText(value));
  }
}

// Checked against the standard library's own digits, across every digit count.
TEST(WholeSingleDisplayText, ShowsTheDigitsOfTheNumberBetweenSignAndBlank) {
  std::vector<uint32_t> wholes;
  for (uint32_t power = 1; power <= 1'000'000; power *= 10) {
    // For power 1000 this gives 999, 1000, 1001, 2000 and 9999, both sides of a change in digit
    // count. The last power ends at 9999999, the largest number that has a text.
    for (const uint32_t near : {power - 1, power, power + 1, 2 * power, 10 * power - 1}) wholes.push_back(near);
  }
  // 7919 shares no factor with 10, so the last digits keep changing from sample to sample.
  for (uint32_t whole = 0; whole < 10'000'000; whole += 7919) wholes.push_back(whole);
  for (const uint32_t whole : wholes) {
    SCOPED_TRACE(whole);
    // Exact, because these numbers stay below 2^24, where a float still holds each whole number.
    const auto value = static_cast<float>(whole);
    ASSERT_EQ(std::string(screen::WholeSingleDisplayText(value)->View()), " " + std::to_string(whole) + " ");
    // Zero is left out because it shows no minus sign: negative zero also reads " 0 ".
    if (whole != 0) {
      ASSERT_EQ(std::string(screen::WholeSingleDisplayText(-value)->View()), "-" + std::to_string(whole) + " ");
    }
  }
  // The ends of the 16-bit range; 32768, the magnitude of the lowest value, does not itself fit in
  // int16_t.
  EXPECT_EQ(screen::IntegerDisplayText(-32768), "-32768 ");
  EXPECT_EQ(screen::IntegerDisplayText(32767), " 32767 ");
  EXPECT_EQ(screen::IntegerDisplayText(0), " 0 ");
}

TEST(WholeSingleDisplayText, GivesNothingForOtherValues) {
  // Fractions, the first magnitudes with eight digits (1e7 either way), a value far below one, and
  // the two non-finite kinds.
  const float values[] = {0.5f, -12.5f, 1e7f, -1e7f, 16777216.0f, 1e-8f,
                          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (const float value : values) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(screen::WholeSingleDisplayText(value).has_value());
  }
}

// The size found without the text is the text's, and 0 where there is none.
TEST(WholeSingleDisplaySize, IsTheSizeOfTheWholeNumberText) {
  std::vector<float> values = {0.0f, -0.0f, 9999999.0f, -9999999.0f, 0.5f, -12.5f, 1e7f, -1e7f, 1e-8f,
                               std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (float power = 1.0f; power <= 1e6f; power *= 10.0f) {
    for (const float near : {power - 1.0f, power, power + 1.0f, 10.0f * power - 1.0f}) {
      values.push_back(near);
      values.push_back(-near);
    }
  }
  for (const float value : values) {
    SCOPED_TRACE(value);
    const std::optional<screen::ShortNumberText> text = screen::WholeSingleDisplayText(value);
    // 0 cannot be mistaken for a real size, since even the shortest text, such as " 0 ", has three
    // characters.
    EXPECT_EQ(screen::WholeSingleDisplaySize(value), text ? static_cast<int>(text->size) : 0);
  }
}

}  // namespace
