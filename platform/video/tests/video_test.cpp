// The emulated display memory and the video BIOS services.
#include "platform/video/video.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"

#include <gtest/gtest.h>

namespace platform::video {
namespace {

// A character and an attribute for every cell of a page that tell the cells
// apart, so a moved cell shows where it came from.
uint8_t MarkCharacter(int row0, int column0) { return static_cast<uint8_t>('!' + (row0 * 7 + column0) % 90); }
// Tens come from the row and units from the column's last digit. The largest value, 24 * 10 + 9 =
// 249, still fits a byte, so cells of different rows never share an attribute.
uint8_t MarkAttribute(int row0, int column0) { return static_cast<uint8_t>(row0 * 10 + column0 % 10); }

// Writes straight into display memory, without the services under test. The marks run from '!' to
// 'z' and are never 0x20, so a marked cell cannot pass for a blanked one.
void MarkPage(int page) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      uint8_t* cell = Memory() + kColourOffset + page * kColourPageBytes + (row * 80 + column) * 2;
      cell[0] = MarkCharacter(row, column);
      cell[1] = MarkAttribute(row, column);
    }
  }
}

class VideoTest : public testing::Test {};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct ScrollCase {
  const char* name;
  bool up;
  uint8_t lines;
  uint8_t top, left, bottom, right;  // 0-based, as the BIOS takes them
};

class ScrollTest : public VideoTest, public testing::WithParamInterface<ScrollCase> {};

// Where the cell at (row, column) after the scroll came from; -1 blank.
int SourceRow(const ScrollCase& c, int row) {
  // Both edges belong to the window: rows 4 to 9 make a height of 6.
  const int height = c.bottom - c.top + 1;
  if (c.lines == 0 || c.lines >= height) return -1;
  const int from = c.up ? row + c.lines : row - c.lines;
  // A source row outside the window means the row was freed. In UpThree, with rows 2-12, row 9
  // comes from row 12, but row 10 would need row 13 and is blank.
  return from >= c.top && from <= c.bottom ? from : -1;
}

TEST_P(ScrollTest, MovesTheWindowAndBlanksTheFreedRowsInTheFillAttribute) {
  const ScrollCase& c = GetParam();
  MarkPage(0);
  constexpr uint8_t kFill = 0x5A;
  if (c.up) {
    ScrollUp(c.lines, kFill, c.top, c.left, c.bottom, c.right);
  } else {
    ScrollDown(c.lines, kFill, c.top, c.left, c.bottom, c.right);
  }
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      const bool inside = row >= c.top && row <= c.bottom && column >= c.left && column <= c.right;
      int fromRow = row;
      // Cells outside the window keep their own row as source, so the loop also proves that the
      // scroll left them alone.
      if (inside) fromRow = SourceRow(c, row);
      if (fromRow < 0) {
        // The screen helpers count rows and columns from 1, hence the + 1.
        ASSERT_EQ(testsupport::CharAt(row + 1, column + 1), 0x20);
        ASSERT_EQ(testsupport::AttributeAt(row + 1, column + 1), kFill);
      } else {
        ASSERT_EQ(testsupport::CharAt(row + 1, column + 1), MarkCharacter(fromRow, column));
        ASSERT_EQ(testsupport::AttributeAt(row + 1, column + 1), MarkAttribute(fromRow, column));
      }
    }
  }
}

// Counts lie on both sides of the point where scrolling turns into blanking. With height 6, a
// count of 5 still moves one row, from row 4 to row 9, while 6, 200 and 0 blank the whole window.
INSTANTIATE_TEST_SUITE_P(
    Windows, ScrollTest,
    testing::Values(ScrollCase{"UpOneProgressRows", true, 1, 4, 2, 9, 76},
                    ScrollCase{"UpThree", true, 3, 2, 10, 12, 20},
                    ScrollCase{"DownTwo", false, 2, 4, 2, 9, 76},
                    ScrollCase{"DownHeightLessOne", false, 5, 4, 0, 9, 79},
                    ScrollCase{"UpCountZeroBlanks", true, 0, 4, 2, 9, 76},
                    ScrollCase{"DownCountZeroBlanks", false, 0, 0, 0, 24, 79},
                    ScrollCase{"UpCountEqualHeightBlanks", true, 6, 4, 2, 9, 76},
                    ScrollCase{"DownCountOverHeightBlanks", false, 200, 4, 2, 9, 76},
                    ScrollCase{"SingleCell", true, 1, 7, 7, 7, 7},
                    ScrollCase{"WholeScreenUpOne", true, 1, 0, 0, 24, 79}),
    [](const testing::TestParamInfo<ScrollCase>& param) { return std::string(param.param.name); });

TEST_F(VideoTest, ScrollWindowPastTheScreenIsClippedToIt) {
  MarkPage(0);
  // Clipping leaves rows 23-24 and columns 70-79. Row 24 moves up to row 23, and row 24 is filled
  // with blanks in 0x1F.
  ScrollUp(1, 0x1F, 23, 70, 200, 200);
  EXPECT_EQ(testsupport::CharAt(24, 71), MarkCharacter(24, 70));
  EXPECT_EQ(testsupport::CharAt(25, 80), 0x20);
  EXPECT_EQ(testsupport::AttributeAt(25, 80), 0x1F);
  // In 0-based terms this is cell (22, 69), diagonally next to the window's top left corner, and
  // it must not change.
  EXPECT_EQ(testsupport::CharAt(23, 70), MarkCharacter(22, 69));
}

TEST_F(VideoTest, ScrollActsOnTheActivePageOnly) {
  MarkPage(0);
  MarkPage(1);
  State().activePage = 1;
  // Zero lines blank the whole window, here all of page 1, while page 0 must keep its marks.
  ScrollUp(0, 0x70, 0, 0, 24, 79);
  EXPECT_EQ(testsupport::CharAt(1, 1, 1), 0x20);
  EXPECT_EQ(testsupport::AttributeAt(25, 80, 1), 0x70);
  EXPECT_EQ(testsupport::CharAt(1, 1, 0), MarkCharacter(0, 0));
  EXPECT_EQ(testsupport::CharAt(25, 80, 0), MarkCharacter(24, 79));
}

TEST_F(VideoTest, ReadCellAtCursorGivesCharacterLowAttributeHigh) {
  MarkPage(0);
  MarkPage(2);
  SetCursorPosition(0, 4, 2);
  EXPECT_EQ(GetCursorPosition(0).row, 4);
  EXPECT_EQ(GetCursorPosition(0).column, 2);
  // For row 4, column 2 the mark is '!' + 30 = 0x3F and the attribute 42 = 0x2A, so the word read
  // is 0x2A3F.
  EXPECT_EQ(ReadCellAtCursor(0), MarkCharacter(4, 2) | MarkAttribute(4, 2) << 8);
  // The last cell of page 2, 3998 bytes after the page's start.
  uint8_t* cell = Memory() + kColourOffset + 2 * kColourPageBytes + (24 * 80 + 79) * 2;
  cell[0] = 0xDB;
  cell[1] = 0x9E;
  SetCursorPosition(2, 24, 79);
  EXPECT_EQ(ReadCellAtCursor(2), 0x9EDB);
  EXPECT_EQ(GetCursorPosition(0).row, 4) << "each page has its own cursor";
}

TEST_F(VideoTest, CellsBeyondDisplayMemoryAreNeitherReadNorWritten) {
  // A cursor or page the PC would not have must not reach past the memory.
  SetCursorPosition(7, 255, 255);
  // Row 255, column 255 lies (255 * 80 + 255) * 2 = 41310 bytes after the start of page 7, beyond
  // display memory, so the read gives 0.
  EXPECT_EQ(ReadCellAtCursor(7), 0);
  State().activePage = 200;
  // Page 200 starts beyond display memory, so blanking stops at its first cell without writing.
  ScrollUp(0, 0x70, 0, 0, 24, 79);
  State().activePage = 0;
  EXPECT_EQ(testsupport::CharAt(1, 1), 0x20);
  EXPECT_EQ(testsupport::CharAt(0, 1), 0) << "test helpers off the page";
}

TEST_F(VideoTest, AFreshHostHasEveryPageBlankAndTheStandardState) {
  MarkPage(3);
  // Every field gets a value other than the standard one, so anything carried over into the new
  // host would show in the checks below.
  State() = VideoState{40, 2048, kMonoCrtPort, 2};
  SetCursorPosition(0, 9, 9);
  SetCursorVisible(false);
  Beep();
  WaitDelayUnits(3);
  // From here on the calls reach the new host; the marks, beep and delay above went to the one
  // before it.
  testsupport::ScopedHost fresh;
  // Steps through all of display memory two bytes at a time, a character and its attribute, not
  // just through the colour pages.
  for (uint32_t offset = 0; offset < kMemoryBytes; offset += 2) {
    ASSERT_EQ(Memory()[offset], 0x20) << offset;
    ASSERT_EQ(Memory()[offset + 1], 0x07) << offset;
  }
  EXPECT_EQ(State().columns, 80);
  EXPECT_EQ(State().pageLength, 4096);
  EXPECT_EQ(State().crtPort, kColourCrtPort);
  EXPECT_EQ(State().activePage, 0);
  EXPECT_EQ(GetCursorPosition(0).row, 0);
  EXPECT_EQ(GetCursorPosition(0).column, 0);
  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(platform::CurrentHost().display.beeps, 0u);
  EXPECT_EQ(platform::CurrentHost().display.delayUnitsWaited, 0u);
}

TEST_F(VideoTest, DelayUnitsAreCountedWithoutSleeping) {
  WaitDelayUnits(16);
  WaitDelayUnits(2);
  // The counts add up: 16 + 2 = 18. Each unit is 2.09 ms when delays do sleep, so the test would
  // otherwise wait about 38 ms.
  EXPECT_EQ(platform::CurrentHost().display.delayUnitsWaited, 18u);
}

}  // namespace
}  // namespace platform::video
