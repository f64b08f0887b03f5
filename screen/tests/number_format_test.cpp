/*
 * Checks how numbers turn into display text: a sign or blank, the digits, one closing blank.
 * Tables fix the known texts for singles and 16-bit integers, and the rounding of singles to
 * integers. After that, tens of thousands of generated singles are compared with a slow reference
 * that works out their exact decimal value; one test holds that reference itself to a few of the
 * table's examples.
 */
#include "screen/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "base/raised_error.h"
#include "screen/tests/single_display_reference.h"

namespace {

using screentest::ReferenceDisplayText;

struct SingleCase {
  float value;
  const char* text;
};

TEST(SingleDisplayText, ShowsTheTableOfExamples) {
  // Plain digits are used while seven decimal places and a first digit no higher than the millions
  // are enough. .0000001 needs seven places and stays plain; .00000015 would need eight and
  // becomes 1.5E-07.
  const SingleCase cases[] = {
      {0.0f, " 0 "},
      {1.0f, " 1 "},
      {12.0f, " 12 "},
      {-5.0f, "-5 "},
      {100.0f, " 100 "},
      {0.5f, " .5 "},
      {12.5f, " 12.5 "},
      {0.1f, " .1 "},
      {9999999.0f, " 9999999 "},
      {10000000.0f, " 1E+07 "},
      {12345678.0f, " 1.234568E+07 "},
      {16777216.0f, " 1.677722E+07 "},
      {0.0000001f, " .0000001 "},
      {0.00000015f, " 1.5E-07 "},
      {0.00000001f, " 1E-08 "},
  };
  for (const SingleCase& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(screen::SingleDisplayText(entry.value), entry.text);
  }
}

TEST(SingleDisplayText, EdgesOfNotationAndRounding) {
  // 99999990 is stored as the nearest single, 99999992; its eighth digit 2 is dropped, hence
  // 9.999999E+07 and no carry to 1E+08.
  const SingleCase cases[] = {
      {-0.0f, " 0 "},                     // negative zero shows no sign
      {-12.5f, "-12.5 "},
      {1000000.0f, " 1000000 "},          // plain with trailing zeros
      {1234567.5f, " 1234568 "},          // the eighth digit 5 rounds up
      {1234567.375f, " 1234567 "},
      {0.01f, " .01 "},                   // 9.999999776E-03: the carry runs through the nines
      {1e12f, " 1E+12 "},                 // 999999995904
      {99999990.0f, " 9.999999E+07 "},
      {123456.7f, " 123456.7 "},
      {1.5f, " 1.5 "},
      {0.25f, " .25 "},
      {0.001f, " .001 "},
      {1.0f / 3.0f, " .3333333 "},
      {2.0f / 3.0f, " .6666667 "},
      {3.4028235e38f, " 3.402823E+38 "},  // largest single
      {1e-45f, " 1.401298E-45 "},         // smallest subnormal
      {-1e20f, "-1E+20 "},
      {std::numeric_limits<float>::infinity(), " INF "},
      {-std::numeric_limits<float>::infinity(), "-INF "},
      {std::numeric_limits<float>::quiet_NaN(), " NAN "},
  };
  for (const SingleCase& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(screen::SingleDisplayText(entry.value), entry.text);
  }
}

TEST(SingleDisplayText, CountersShowAsPlainDigitsUpToTenMillion) {
  EXPECT_EQ(screen::SingleDisplayText(1.0f), " 1 ");
  EXPECT_EQ(screen::SingleDisplayText(9999999.0f), " 9999999 ");
  EXPECT_EQ(screen::SingleDisplayText(10000000.0f), " 1E+07 ");
  EXPECT_EQ(screen::SingleDisplayText(16777216.0f), " 1.677722E+07 ");
  // Every whole count up to a million, stepped: the digits and one blank.
  for (int count = 0; count <= 1'000'000; count += 997) {
    ASSERT_EQ(screen::SingleDisplayText(static_cast<float>(count)), " " + std::to_string(count) + " ");
  }
}

TEST(IntegerDisplayText, ShowsSignDigitsAndOneBlank) {
  const struct {
    int16_t value;
    const char* text;
  } cases[] = {{53, " 53 "}, {0, " 0 "}, {-5, "-5 "}, {32767, " 32767 "}, {-32768, "-32768 "}, {10, " 10 "}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(screen::IntegerDisplayText(entry.value), entry.text);
  }
}

TEST(SingleToInteger, RoundsToNearestWithHalvesToEven) {
  // 0.49999997 is the largest single below a half; adding 0.5 in single precision would already
  // give 1. 32767.4 and -32768.5 lie outside the integer range but round back into it, so the
  // range must be judged after rounding.
  const struct {
    float value;
    int16_t expected;
  } cases[] = {
      {17.5f, 18},  {16.5f, 16},     {26.0f, 26},       {2.5f, 2},          {-0.5f, 0},
      {-1.5f, -2},  {-2.5f, -2},     {0.49999997f, 0},  {-0.49999997f, 0},  {0.50000006f, 1},
      {22.5f, 22},  {23.5f, 24},     {-17.5f, -18},     {32767.0f, 32767},  {-32768.0f, -32768},
      {32767.4f, 32767},             {-32768.5f, -32768},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.value);
    EXPECT_EQ(screen::SingleToInteger(entry.value), entry.expected);
  }
}

TEST(SingleToInteger, OutsideTheIntegerRangeRaisesOverflow) {
  // 32767.5 is a tie that goes to the even 32768, one too many; -32768.6 rounds to -32769.
  for (const float value : {32767.5f, 32768.0f, -32769.0f, -32768.6f, 1e30f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(value);
    try {
      screen::SingleToInteger(value);
      ADD_FAILURE() << "no error raised";
    } catch (const ErrorNumber& error) {
      EXPECT_EQ(error.number, 6);
    }
  }
}

TEST(SingleDisplayReference, AgreesWithTheTable) {
  // The reference itself must know the examples, or the property check proves little.
  EXPECT_EQ(ReferenceDisplayText(0.1f), " .1 ");
  EXPECT_EQ(ReferenceDisplayText(12345678.0f), " 1.234568E+07 ");
  EXPECT_EQ(ReferenceDisplayText(0.00000015f), " 1.5E-07 ");
  EXPECT_EQ(ReferenceDisplayText(0.0000001f), " .0000001 ");
  EXPECT_EQ(ReferenceDisplayText(9999999.0f), " 9999999 ");
  EXPECT_EQ(ReferenceDisplayText(-12.5f), "-12.5 ");
}

void ExpectMatchesReference(float value) {
  // The bits are printed because a rounded decimal may not identify the single. A failed ASSERT
  // leaves just this helper, so the calling loop goes on with its next value.
  ASSERT_EQ(screen::SingleDisplayText(value), ReferenceDisplayText(value))
      << "bits 0x" << std::hex << std::bit_cast<uint32_t>(value);
}

TEST(SingleDisplayProperty, RandomBitPatternsMatchTheExactReference) {
  // A fixed seed makes a failing value come up again on the next run.
  std::mt19937 generator(20240611u);
  for (int i = 0; i < 40000; ++i) {
    const float value = std::bit_cast<float>(static_cast<uint32_t>(generator()));
    // Exponent field 255 is infinity or NaN, which the reference would take for an ordinary
    // exponent.
    if (!std::isfinite(value)) continue;
    ExpectMatchesReference(value);
  }
}

TEST(SingleDisplayProperty, SubnormalsWholeNumbersAndDecadeEdgesMatchTheReference) {
  std::mt19937 generator(77u);
  for (int i = 0; i < 3000; ++i) {
    // Subnormals (exponent field 0), either sign.
    ExpectMatchesReference(std::bit_cast<float>(static_cast<uint32_t>(generator()) & 0x807FFFFFu));
    // Whole numbers around the counters' range and beyond 2^24.
    ExpectMatchesReference(static_cast<float>(generator() % 40'000'000u));
    ExpectMatchesReference(std::ldexp(static_cast<float>(generator() % 16'777'216u), static_cast<int>(generator() % 40)));
  }
  // The floats next to each power of ten, where notation and digit counts change.
  for (int power = -45; power <= 38; ++power) {
    const float decade = std::pow(10.0f, static_cast<float>(power));
    float value = decade;
    // Four steps down, then eight values upwards: four below the decade, the decade itself and
    // three above. Near the smallest subnormal the steps down stop at 0, so 0 and -0 are compared
    // as well.
    for (int step = 0; step < 4; ++step) value = std::nextafter(value, 0.0f);
    for (int step = 0; step < 8; ++step) {
      ExpectMatchesReference(value);
      ExpectMatchesReference(-value);
      value = std::nextafter(value, std::numeric_limits<float>::infinity());
    }
  }
}

}  // namespace
