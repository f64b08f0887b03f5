/*
 * Checks that adding many lines to a float counter at once gives exactly the value that a loop
 * adding 1.0 per line reaches.
 */
#include "cleanup/line_counter.h"

#include <gtest/gtest.h>

namespace {

// What a line loop leaves: one addition of 1.0 a line.
float OneByOne(float count, int lines) {
  // From 16777216 (2^24) on, adding 1.0 rounds back to the same float, so the count sticks there.
  for (int line = 0; line < lines; ++line) count += 1.0f;
  return count;
}

TEST(LineCounter, LinesCountedAtOnceEndWhereAdditionsOfOneWould) {
  struct Case {
    float count;
    int lines;
  };
  // 16777000 + 216 lands exactly on 16777216; with 217 the last addition is lost, so both must
  // give 16777216.
  const Case cases[] = {
      {0.0f, 0},           {0.0f, 1},           {0.0f, 2049},        {16777000.0f, 216},
      {16777000.0f, 217},  {16777210.0f, 5000}, {16777215.0f, 1},    {16777215.0f, 2},
      {16777216.0f, 1},    {16777216.0f, 3},    {16777216.0f, 2049}, {8388607.0f, 8388609},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " + " << c.lines);
    EXPECT_EQ(cleanup::CountedOneByOne(c.count, c.lines), OneByOne(c.count, c.lines));
  }
}

}  // namespace
