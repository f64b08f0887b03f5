// The progress window the program draws, and how a window grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/screen_dump.h"
#include "windman/tests/window_fixture.h"
#include "windman/windman.h"
#include "tests/support/scoped_host.h"

namespace windowtest {
namespace {

using testsupport::RowText;
using windman::WindowRect;

// 31 characters long; the title widths and columns expected below follow from that.
constexpr std::string_view kProgressTitle = "\"Uploaded by:\" Pellacor Ver 1.0";

// The program's own call, with the growth delay given.
void DrawProgressWindow(int16_t explodeDelay) {
  windman::DrawWindow(5, 2, 10, 78, 2, 14, 1, explodeDelay, 0, 15, kProgressTitle, 0, 0);
}

// Checks one drawing of the progress window's style at interior `r`, with
// the first `titleShown` characters of the title, on an otherwise blank screen.
void ExpectProgressWindowAt(const WindowRect& r, int titleShown) {
  // Counts both end columns: 2 to 78 gives 77.
  const int n = r.right - r.left + 1;
  const int top = r.top - 1;
  const int bottom = r.bottom + 1;
  const std::string title(kProgressTitle.substr(0, static_cast<size_t>(titleShown)));

  // The border goes on after "]" for what the title and two brackets leave: 77 - 31 - 2 = 44 at
  // full size, and 27 - 25 - 2 = 0 at the first step.
  EXPECT_EQ(RowText(top, r.left - 1, r.right + 1),
            Repeat(0xC9, 1) + "[" + title + "]" + Repeat(0xCD, n - titleShown - 2) + Repeat(0xBB, 1));
  for (int row = r.top; row <= r.bottom; ++row) {
    EXPECT_EQ(RowText(row, r.left - 1, r.right + 1), Repeat(0xBA, 1) + std::string(static_cast<size_t>(n), ' ') +
                                                         Repeat(0xBA, 1))
        << "row " << row;
  }
  EXPECT_EQ(RowText(bottom, r.left - 1, r.right + 1), Repeat(0xC8, 1) + Repeat(0xCD, n) + Repeat(0xBC, 1));

  // Visits the whole screen, because a check of the window's cells alone would miss a stray write
  // beside it.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool inWindow = row >= top && row <= bottom && column >= r.left - 1 && column <= r.right + 1;
      const bool inTitle = row == top && column >= r.left + 1 && column <= r.left + titleShown;
      // 0x07 is the colour of the untouched display, so the caller must start from a fresh one.
      const uint8_t expected = !inWindow ? 0x07 : inTitle ? 0x1F : 0x1E;
      ASSERT_EQ(testsupport::AttributeAt(row, column), expected) << "row " << row << " column " << column;
      if (!inWindow) {
        ASSERT_EQ(testsupport::CharAt(row, column), ' ') << "row " << row << " column " << column;
      }
    }
  }
}

TEST_F(WindowTest, ProgressWindowGrowsInThreeSteps) {
  // The interior is 77 by 6, so a step is 1 row and (3 + 77) / 6 = 13 columns. From the centre,
  // column 40, the left edge goes to 27, 14 and then 1, which is held at 2; the right edge goes to
  // 53, 66 and 78.
  const std::vector<WindowRect> expected = {{7, 27, 8, 53}, {6, 14, 9, 66}, {5, 2, 10, 78}};
  EXPECT_EQ(windman::GrowthSteps(5, 2, 10, 78), expected);
}

TEST_F(WindowTest, EachGrowthStepOfTheProgressWindowLooksAsDrawnThere) {
  struct Step {
    WindowRect interior;
    int titleShown;
  };
  // The first interior is 27 columns wide and has room for 25 characters of the title; the second,
  // at 53, already shows all 31.
  const Step steps[] = {{{7, 27, 8, 53}, 25}, {{6, 14, 9, 66}, 31}, {{5, 2, 10, 78}, 31}};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "interior rows " << step.interior.top << "-" << step.interior.bottom);
    // Without this the previous, smaller window would remain on the screen, and any trace of it
    // outside the frame would fail the check.
    testsupport::FreshDisplay();
    const WindowRect& r = step.interior;
    // Drawn with delay 0, so each step's rectangle appears directly as a complete window.
    windman::DrawWindow(static_cast<int16_t>(r.top), static_cast<int16_t>(r.left), static_cast<int16_t>(r.bottom),
                        static_cast<int16_t>(r.right), 2, 14, 1, 0, 0, 15, kProgressTitle, 0, 0);
    ExpectProgressWindowAt(r, step.titleShown);
  }
}

TEST_F(WindowTest, FinishedProgressWindowCellByCell) {
  DrawProgressWindow(15);

  EXPECT_EQ(testsupport::CharAt(4, 1), 0xC9);
  EXPECT_EQ(testsupport::CharAt(4, 2), '[');
  // The corner is in column 1 and "[" in column 2, so the 31 characters take columns 3 to 33.
  EXPECT_EQ(RowText(4, 3, 33), kProgressTitle);
  EXPECT_EQ(testsupport::CharAt(4, 34), ']');
  EXPECT_EQ(RowText(4, 35, 78), Repeat(0xCD, 44));
  EXPECT_EQ(testsupport::CharAt(4, 79), 0xBB);
  for (int row = 5; row <= 10; ++row) {
    EXPECT_EQ(RowText(row, 1, 79), Repeat(0xBA, 1) + std::string(77, ' ') + Repeat(0xBA, 1)) << "row " << row;
  }
  EXPECT_EQ(RowText(11, 1, 79), Repeat(0xC8, 1) + Repeat(0xCD, 77) + Repeat(0xBC, 1));
  // The last growth step must have covered all that the two smaller ones drew.
  ExpectProgressWindowAt({5, 2, 10, 78}, 31);
}

TEST_F(WindowTest, ProgressWindowPausesAfterEachOfItsThreeSteps) {
  DrawProgressWindow(15);
  // One pause follows each step, the last included, and a delay of 15 waits 15 + 1 units.
  EXPECT_EQ(platform::CurrentHost().display.delayUnitsWaited, 3u * 16u);
}

TEST_F(WindowTest, GrowingEndsWithTheSameScreenAsDrawingAtOnce) {
  // Over a busy display, so that anything an earlier step left behind shows.
  std::vector<uint8_t> busy(video::kMemoryBytes);
  // 37 is odd, so any 256 bytes in a row take all 256 values; characters and attributes both vary.
  for (uint32_t offset = 0; offset < video::kMemoryBytes; ++offset) busy[offset] = static_cast<uint8_t>(offset * 37 + 11);
  const auto drawnWith = [&busy](int16_t explodeDelay) {
    // Refilled before each drawing, so that all three start from the same bytes. The see-through
    // shadow keeps the characters beneath it, which makes them part of the result.
    std::copy(busy.begin(), busy.end(), video::Memory());
    windman::DrawWindow(5, 2, 10, 78, 2, 14, 1, explodeDelay, -3, 15, kProgressTitle, 0, 0);
    return MemorySnapshot();
  };
  const auto atOnce = drawnWith(0);
  EXPECT_TRUE(drawnWith(15) == atOnce);
  // A negative delay grows through the same steps without pausing.
  EXPECT_TRUE(drawnWith(-1) == atOnce);
}

TEST_F(WindowTest, TallWindowGrowsFourRowsAndOneColumnAStep) {
  // The interior is 5 by 18, so a step is (2 + 18) / 5 = 4 rows and 1 column. The columns are
  // complete after two steps and stay at their limits while the rows take a third.
  const std::vector<WindowRect> expected = {{8, 11, 15, 13}, {4, 10, 19, 14}, {3, 10, 20, 14}};
  EXPECT_EQ(windman::GrowthSteps(3, 10, 20, 14), expected);
}

TEST_F(WindowTest, GrowthStepsOfOtherShapes) {
  struct Case {
    WindowRect full;
    std::vector<WindowRect> steps;
  };
  // The loop in GrowthSteps tests its end after adding a rectangle, so even a single cell yields
  // one. The square of side 4 starts with its edges crossed, rows 12 to 11, and its first step
  // makes that 11 to 12.
  const Case cases[] = {
      // One cell: the start is already the whole window, drawn once.
      {{12, 40, 12, 40}, {{12, 40, 12, 40}}},
      // One row: the columns step by the whole width at once.
      {{10, 10, 10, 70}, {{10, 10, 10, 70}}},
      // A square grows one a side each step.
      {{10, 10, 13, 13}, {{11, 11, 12, 12}, {10, 10, 13, 13}}},
      // Without rows or columns there is nothing to draw.
      {{10, 10, 9, 20}, {}},
      {{10, 10, 20, 9}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interior " << c.full.top << "," << c.full.left << " to " << c.full.bottom
                                    << "," << c.full.right);
    EXPECT_EQ(windman::GrowthSteps(static_cast<int16_t>(c.full.top), static_cast<int16_t>(c.full.left),
                                   static_cast<int16_t>(c.full.bottom), static_cast<int16_t>(c.full.right)),
              c.steps);
  }
}

TEST_F(WindowTest, PausesFollowTheSignOfTheExplodeDelay) {
  struct Case {
    WindowRect interior;
    int16_t explodeDelay;
    // For a positive delay this is the number of growth steps times the delay plus one.
    uint64_t units;
  };
  const Case cases[] = {
      {{5, 2, 10, 78}, 0, 0},     // drawn at once, no pause
      {{5, 2, 10, 78}, -5, 0},    // grows, but without pauses
      {{5, 2, 10, 78}, 1, 3 * 2},
      {{12, 40, 12, 40}, 4, 5},   // one cell: one drawing, one pause
      {{10, 10, 9, 20}, 4, 0},    // no rows: nothing drawn, no pause
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "explodeDelay " << c.explodeDelay << " top " << c.interior.top);
    // The units are compared exactly, so the count has to start from zero in each case.
    testsupport::FreshDisplay();
    windman::DrawWindow(static_cast<int16_t>(c.interior.top), static_cast<int16_t>(c.interior.left),
                        static_cast<int16_t>(c.interior.bottom), static_cast<int16_t>(c.interior.right), 2, 14, 1,
                        c.explodeDelay, 0, 15, "T", 0, 0);
    EXPECT_EQ(platform::CurrentHost().display.delayUnitsWaited, c.units);
  }
}

TEST_F(WindowTest, OneCellWindowWithPauseIsDrawnWhole) {
  windman::DrawWindow(12, 40, 12, 40, 1, 7, 0, 3, 0, 15, "", 0, 0);
  EXPECT_EQ(RowText(11, 39, 41), Repeat(0xDA, 1) + Repeat(0xC4, 1) + Repeat(0xBF, 1));
  EXPECT_EQ(RowText(12, 39, 41), Repeat(0xB3, 1) + " " + Repeat(0xB3, 1));
  EXPECT_EQ(RowText(13, 39, 41), Repeat(0xC0, 1) + Repeat(0xC4, 1) + Repeat(0xD9, 1));
  // A single step with delay 3 waits 3 + 1 units.
  EXPECT_EQ(platform::CurrentHost().display.delayUnitsWaited, 4u);
}

TEST_F(WindowTest, EmptyInteriorDrawsNothing) {
  const auto before = MemorySnapshot();
  // The first interior has no rows, the second no columns. Neither the frame, the title nor the
  // shadow asked for may appear.
  windman::DrawWindow(10, 10, 9, 20, 2, 14, 1, 0, 8, 15, "Title", 0, 0);
  windman::DrawWindow(10, 10, 20, 9, 2, 14, 1, 0, 8, 15, "Title", 0, 0);
  EXPECT_TRUE(ChangedCells(before).empty());
}

}  // namespace
}  // namespace windowtest
