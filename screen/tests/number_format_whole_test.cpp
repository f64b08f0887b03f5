// The counters' display text made in place: the same text SingleDisplayText gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "screen/number_format.h"

namespace {

TEST(WholeSingleDisplayText, MatchesSingleDisplayTextForWholeNumbersBelowTenMillion) {
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 9.0f, 10.0f, 53.0f, -32768.0f, 65536.0f,
                          1058808.0f, 9999999.0f, -9999999.0f};
  for (const float value : values) {
    SCOPED_TRACE(value);
    const std::optional<screen::ShortNumberText> text = screen::WholeSingleDisplayText(value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::string(text->View()), screen::SingleDisplayText(value));
  }
  for (float value = 0.0f; value < 3000.0f; value += 1.0f) {
    ASSERT_EQ(std::string(screen::WholeSingleDisplayText(value)->View()), screen::SingleDisplayText(value));
  }
}

TEST(WholeSingleDisplayText, GivesNothingForOtherValues) {
  const float values[] = {0.5f, -12.5f, 1e7f, -1e7f, 16777216.0f, 1e-8f,
                          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (const float value : values) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(screen::WholeSingleDisplayText(value).has_value());
  }
}

}  // namespace
