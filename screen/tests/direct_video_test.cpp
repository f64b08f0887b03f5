/*
 * Checks the calls that write character and attribute bytes straight into display memory, scroll
 * rectangles of it and wait on the retrace. The fixture opens the console first; a test then sets
 * fields of the shared video state where it needs another mode, takes a snapshot or relies on a
 * painted pattern, makes the call and compares memory. Rows and columns count from 1, pages from
 * 0, and a cell takes two bytes, the character before its attribute.
 */
#include "screen/direct_video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/video/video.h"
#include "screen/console.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"

namespace {

namespace video = platform::video;

constexpr uint32_t kPage0 = video::kColourOffset;

// A recognisable screen: every cell of page 0 gets its own character and
// attribute, so that moved and untouched cells can be told apart.
uint8_t PatternChar(int row, int column) { return static_cast<uint8_t>('A' + (row * 7 + column) % 26); }
// Cell (5, 3) gets 5 * 16 + 3 = 83, or 0x53. Cut to 8 bits, the attribute repeats after 16 rows,
// but the character does not: 16 * 7 leaves 8 modulo 26, so such cells still differ.
uint8_t PatternAttribute(int row, int column) { return static_cast<uint8_t>((row * 16 + column) & 0xFF); }

void PaintPattern() {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // Cell (5, 3) is (4 * 80 + 2) * 2 = 644 bytes into the page, its attribute at 645. The
      // pattern goes into memory without the code under test, and on colour page 0 only.
      const uint32_t offset = kPage0 + static_cast<uint32_t>((row - 1) * 80 + (column - 1)) * 2;
      video::Memory()[offset] = PatternChar(row, column);
      video::Memory()[offset + 1] = PatternAttribute(row, column);
    }
  }
}

std::vector<uint8_t> MemorySnapshot() { return {video::Memory(), video::Memory() + video::kMemoryBytes}; }

// Offsets of every byte that differs from the snapshot.
std::vector<uint32_t> ChangedOffsets(const std::vector<uint8_t>& before) {
  std::vector<uint32_t> changed;
  // The offsets come out in ascending order, which the fill cases rely on when they compare whole
  // lists. A byte rewritten with the value it already had is not reported, so tests that count
  // changes write values unlike those on the screen.
  for (uint32_t offset = 0; offset < video::kMemoryBytes; ++offset) {
    if (video::Memory()[offset] != before[offset]) changed.push_back(offset);
  }
  return changed;
}

class DirectVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen::OpenConsole();
  }
};

// ---- ComposeAttribute ----

TEST_F(DirectVideoTest, ComposeAttributeCombinesColoursAndBlink) {
  struct Case {
    int16_t foreground, background, expected;
  };
  // Foreground 20 on background 2: the low four bits give colour 4, bit 4 moves up to the blink
  // bit 0x80, and the background adds 0x20, which makes 0xA4. A background of 9 reaches the same
  // top bit by itself, as 9 * 16 = 0x90.
  const Case cases[] = {
      {14, 1, 0x1E}, {15, 1, 0x1F}, {7, 0, 0x07},  {20, 2, 0xA4},
      {7, 9, 0x97},  {31, 15, 0xFF}, {0, 0, 0x00}, {16, 0, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "foreground " << c.foreground << " background " << c.background);
    // No case expects -1, so a call that left its output alone would fail.
    int16_t attribute = -1;
    screen::ComposeAttribute(c.foreground, c.background, attribute);
    EXPECT_EQ(attribute, c.expected);
  }
}

// ---- WriteAt ----

TEST_F(DirectVideoTest, WriteAtPutsTextAndAttributeIntoConsecutiveCells) {
  const auto before = MemorySnapshot();
  screen::WriteAt("Hello", 3, 10, 0x1E, 0, 0);
  for (int column = 10; column <= 14; ++column) {
    EXPECT_EQ(testsupport::CharAt(3, column), static_cast<uint8_t>("Hello"[column - 10]));
    EXPECT_EQ(testsupport::AttributeAt(3, column), 0x1E);
  }
  EXPECT_EQ(ChangedOffsets(before).size(), 10u);
}

TEST_F(DirectVideoTest, WriteAtRunsOnIntoTheNextRow) {
  // Columns 79 and 80 take A and B. The next two bytes in memory belong to row 8, column 1, so C,
  // D and E land there.
  screen::WriteAt("ABCDE", 7, 79, 0x4F, 0, 1);
  EXPECT_EQ(testsupport::CharAt(7, 79), 'A');
  EXPECT_EQ(testsupport::CharAt(7, 80), 'B');
  EXPECT_EQ(testsupport::CharAt(8, 1), 'C');
  EXPECT_EQ(testsupport::CharAt(8, 2), 'D');
  EXPECT_EQ(testsupport::CharAt(8, 3), 'E');
  EXPECT_EQ(testsupport::AttributeAt(8, 3), 0x4F);
  EXPECT_EQ(testsupport::CharAt(8, 4), ' ');
  EXPECT_EQ(testsupport::AttributeAt(8, 4), 0x07);
}

TEST_F(DirectVideoTest, WriteAtWithEmptyTextWritesNothing) {
  PaintPattern();
  const auto before = MemorySnapshot();
  screen::WriteAt("", 5, 5, 0x70, 0, 0);
  EXPECT_TRUE(ChangedOffsets(before).empty());
}

TEST_F(DirectVideoTest, WriteAtPassesEveryByteThrough) {
  std::string all;
  for (int code = 0; code < 256; ++code) all += static_cast<char>(code);
  // Starting at the first cell makes the cell index equal to the code. Codes such as 7, 10 and 13
  // must land as characters, not ring or move the position.
  screen::WriteAt(all, 1, 1, 0x07, 0, 0);
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(video::Memory()[kPage0 + static_cast<uint32_t>(code) * 2], code);
  }
}

// Where the first cell lands, for video states and pages of every kind.
struct PlacementCase {
  const char* name;
  uint16_t crtPort;
  uint16_t columns;
  uint16_t pageLength;
  int16_t row, column, page;
  uint32_t expectedOffset;
};

class WriteAtPlacement : public DirectVideoTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(WriteAtPlacement, FirstCellLandsAtTheExpectedOffset) {
  const PlacementCase& c = GetParam();
  video::State().crtPort = c.crtPort;
  video::State().columns = c.columns;
  video::State().pageLength = c.pageLength;
  const auto before = MemorySnapshot();

  screen::WriteAt("Q", c.row, c.column, 0x5A, c.page, 0);

  EXPECT_EQ(video::Memory()[c.expectedOffset], 'Q');
  EXPECT_EQ(video::Memory()[c.expectedOffset + 1], 0x5A);
  EXPECT_EQ(ChangedOffsets(before).size(), 2u);
}

// The offset within display memory is page * page length + ((row - 1) * columns + column - 1) * 2.
// For row 25, column 80 that is 1999 * 2 = 3998 past the page's start. Row 257 gives row - 1 =
// 256, whose low 8 bits are 0, so it lands on row 1; 0x150 columns count as 0x50, or 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAtPlacement,
    ::testing::Values(
        PlacementCase{"Page0", video::kColourCrtPort, 80, 4096, 2, 3, 0, kPage0 + (80 + 2) * 2},
        PlacementCase{"Page1", video::kColourCrtPort, 80, 4096, 1, 1, 1, kPage0 + 4096},
        PlacementCase{"Page3", video::kColourCrtPort, 80, 4096, 25, 80, 3, kPage0 + 3 * 4096 + 3998},
        // The page length and the columns come from the video state.
        PlacementCase{"PageLengthFromState", video::kColourCrtPort, 80, 2000, 1, 1, 2, kPage0 + 4000},
        PlacementCase{"ColumnsFromState", video::kColourCrtPort, 40, 2048, 3, 2, 0, kPage0 + (2 * 40 + 1) * 2},
        // Only the low 8 bits of row - 1 and of the column count multiply.
        PlacementCase{"RowLow8Bits", video::kColourCrtPort, 80, 4096, 257, 5, 0, kPage0 + 4 * 2},
        PlacementCase{"ColumnsLow8Bits", video::kColourCrtPort, 0x150, 4096, 2, 1, 0, kPage0 + 80 * 2},
        // Monochrome: memory at B000, one page.
        PlacementCase{"MonoPage0", video::kMonoCrtPort, 80, 4096, 2, 3, 0, (80 + 2) * 2},
        PlacementCase{"MonoIgnoresPage", video::kMonoCrtPort, 80, 4096, 2, 3, 3, (80 + 2) * 2},
        // Any port but 0x3B4 is colour for WriteAt.
        PlacementCase{"OtherPortIsColour", 0x3C4, 80, 4096, 1, 1, 1, kPage0 + 4096}),
    [](const ::testing::TestParamInfo<PlacementCase>& param) { return std::string(param.param.name); });

TEST_F(DirectVideoTest, WriteAtLeavesOutCellsBeyondDisplayMemory) {
  video::State().crtPort = video::kMonoCrtPort;
  const auto before = MemorySnapshot();
  // Column 0 of row 1 lies just before B000:0000.
  screen::WriteAt("AB", 1, 0, 0x07, 0, 0);
  EXPECT_EQ(video::Memory()[0], 'B');
  EXPECT_EQ(ChangedOffsets(before).size(), 1u);  // 'B' only; the attribute was already 0x07

  // A text running past the end of the 64 KB stops there.
  video::State().crtPort = video::kColourCrtPort;
  video::State().pageLength = 0x2000;
  const std::string longText(8000, 'Z');
  // Page 3 starts 3 * 0x2000 = 0x6000 bytes into colour memory, and its cell (25, 80) is 3998
  // bytes further. Of the 32 KB from B800:0000 that leaves 4194 bytes, or 2097 cells, for 8000
  // characters.
  screen::WriteAt(longText, 25, 80, 0x1F, 3, 0);
  EXPECT_EQ(video::Memory()[video::kMemoryBytes - 2], 'Z');
  EXPECT_EQ(video::Memory()[video::kMemoryBytes - 1], 0x1F);
}

// ---- FillAttributes ----

TEST_F(DirectVideoTest, FillAttributesChangesOnlyTheRectanglesAttributes) {
  PaintPattern();
  screen::FillAttributes(4, 10, 6, 15, 0x08, 0, 0);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      const bool inside = row >= 4 && row <= 6 && column >= 10 && column <= 15;
      EXPECT_EQ(testsupport::CharAt(row, column), PatternChar(row, column));
      EXPECT_EQ(testsupport::AttributeAt(row, column), inside ? 0x08 : PatternAttribute(row, column));
    }
  }
}

struct FillCase {
  const char* name;
  uint16_t crtPort;
  uint16_t columns;
  uint16_t pageLength;
  int16_t top, left, bottom, right, page;
  // Must be in ascending order, the order in which ChangedOffsets finds them.
  std::vector<uint32_t> expectedAttributeOffsets;
};

class FillPlacement : public DirectVideoTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillPlacement, WritesExactlyTheseAttributeBytes) {
  const FillCase& c = GetParam();
  video::State().crtPort = c.crtPort;
  video::State().columns = c.columns;
  video::State().pageLength = c.pageLength;
  const auto before = MemorySnapshot();

  screen::FillAttributes(c.top, c.left, c.bottom, c.right, 0x1C, c.page, 0);

  EXPECT_EQ(ChangedOffsets(before), c.expectedAttributeOffsets);
}

// Attributes sit at odd offsets: cell (2, 3) is (80 + 2) * 2 + 1 = 165 and (3, 4) is (160 + 3) * 2
// + 1 = 327. Columns 1 to 257 make a width of 257, whose low 8 bits are 1. A bottom one row above
// the top gives a height of 0 and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillPlacement,
    ::testing::Values(
        FillCase{"TwoByTwo", video::kColourCrtPort, 80, 4096, 2, 3, 3, 4, 0,
                 {kPage0 + 165, kPage0 + 167, kPage0 + 325, kPage0 + 327}},
        // Always 80 columns and 4096-byte pages, whatever the video state says.
        FillCase{"IgnoresStateColumnsAndPageLength", video::kColourCrtPort, 40, 2000, 2, 1, 2, 1, 1,
                 {kPage0 + 4096 + 161}},
        // Monochrome whenever the port is not 0x3D4, and the page is ignored.
        FillCase{"MonoPort", video::kMonoCrtPort, 80, 4096, 1, 2, 1, 2, 2, {3}},
        FillCase{"OtherPortIsMono", 0x3C4, 80, 4096, 1, 2, 1, 2, 2, {3}},
        // The width is taken as 8 bits: 257 columns are one.
        FillCase{"WidthLow8Bits", video::kColourCrtPort, 80, 4096, 1, 1, 1, 257, 0, {kPage0 + 1}},
        FillCase{"NoRows", video::kColourCrtPort, 80, 4096, 5, 1, 4, 3, 0, {}}),
    [](const ::testing::TestParamInfo<FillCase>& param) { return std::string(param.param.name); });

// ---- ScrollRegionUp / ScrollRegionDown ----

class ScrollTest : public DirectVideoTest {
 protected:
  void SetUp() override {
    DirectVideoTest::SetUp();
    PaintPattern();
  }

  // Checks the whole screen: inside rows top..bottom, columns left..right a
  // cell shows the pattern of row (row + shift), or a blank in fillAttribute
  // where that row lies outside the rectangle; everything else is untouched.
  static void ExpectScrolled(int top, int left, int bottom, int right, int shift, uint8_t fillAttribute) {
    // Compares with the painted pattern, not with an earlier snapshot, so the pattern must have
    // been intact before the scroll. ASSERT stops at the first wrong cell instead of reporting up
    // to 2000.
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
        uint8_t expectedChar = PatternChar(row, column);
        uint8_t expectedAttribute = PatternAttribute(row, column);
        if (row >= top && row <= bottom && column >= left && column <= right) {
          // A positive shift stands for scrolling up: with 1, row 5 shows what row 6 had. With -2,
          // row 7 shows row 5, and rows 5 and 6 find no source.
          const int source = row + shift;
          // Shift 0 has to be ruled out explicitly: it stands for a wholly blanked rectangle,
          // although each row would be its own source.
          if (source >= top && source <= bottom && shift != 0) {
            expectedChar = PatternChar(source, column);
            expectedAttribute = PatternAttribute(source, column);
          } else {
            expectedChar = ' ';
            expectedAttribute = fillAttribute;
          }
        }
        ASSERT_EQ(testsupport::CharAt(row, column), expectedChar);
        ASSERT_EQ(testsupport::AttributeAt(row, column), expectedAttribute);
      }
    }
  }
};

TEST_F(ScrollTest, ProgressRowsScrollUpByOneInsideTheirColumns) {
  // Worked out from the pattern as 0x53, because after the scroll cell (5, 3) holds what came from
  // row 6.
  const uint8_t topLeftAttribute = PatternAttribute(5, 3);
  screen::ScrollRegionUp(5, 3, 10, 77, 1);
  // Rows 6-10 move to 5-9 within columns 3-77; row 10 is blank in the old
  // attribute of cell (5, 3); columns 2 and 78 and rows 4 and 11 stay.
  ExpectScrolled(5, 3, 10, 77, 1, topLeftAttribute);
}

TEST_F(ScrollTest, ScrollDownMovesRowsDownAndBlanksTheFirst) {
  const uint8_t topLeftAttribute = PatternAttribute(5, 3);
  screen::ScrollRegionDown(5, 3, 10, 77, 2);
  ExpectScrolled(5, 3, 10, 77, -2, topLeftAttribute);
}

TEST_F(ScrollTest, CountsThatBlankTheWholeRectangle) {
  // 0, a count not below the height (6), and counts whose low 8 bits are so.
  const int16_t counts[] = {0, 6, 7, 200, 256, -1};
  for (const int16_t lines : counts) {
    SCOPED_TRACE(testing::Message() << "lines " << lines);
    for (const bool up : {true, false}) {
      // The previous pass left the rectangle blank; without fresh paint a scroll that did nothing
      // would pass.
      PaintPattern();
      const uint8_t topLeftAttribute = PatternAttribute(5, 3);
      if (up) {
        screen::ScrollRegionUp(5, 3, 10, 77, lines);
      } else {
        screen::ScrollRegionDown(5, 3, 10, 77, lines);
      }
      ExpectScrolled(5, 3, 10, 77, 0, topLeftAttribute);
    }
  }
}

TEST_F(ScrollTest, CountIsTakenAsEightBits) {
  const uint8_t topLeftAttribute = PatternAttribute(5, 3);
  screen::ScrollRegionUp(5, 3, 10, 77, 257);  // low 8 bits: 1
  ExpectScrolled(5, 3, 10, 77, 1, topLeftAttribute);
}

TEST_F(ScrollTest, FillAttributeIsTheTopLeftCellsNotTheConsoleColours) {
  // 14 on 4 would compose to 0x4E, so a fill from the console's colours could not pass for 0x5B.
  screen::SetColor(14, 4);
  video::Memory()[kPage0 + ((4 * 80) + 2) * 2 + 1] = 0x5B;  // cell (5, 3)
  screen::ScrollRegionUp(5, 3, 10, 77, 0);
  EXPECT_EQ(testsupport::AttributeAt(7, 40), 0x5B);
  EXPECT_EQ(testsupport::CharAt(7, 40), ' ');
}

TEST_F(ScrollTest, LeavesThePlatformCursorAtTheTopLeftAndTheConsoleCursorAlone) {
  screen::MoveCursor(20, 7);
  screen::SetColor(11, 1);
  // A copy, so that it keeps the old values if the call changes the console.
  const screen::ConsoleState before = screen::Console();

  screen::ScrollRegionUp(5, 3, 10, 77, 1);

  // The platform counts from 0, so cell (5, 3) is row 4, column 2.
  const video::CursorPosition cursor = video::GetCursorPosition(0);
  EXPECT_EQ(cursor.row, 4);
  EXPECT_EQ(cursor.column, 2);
  EXPECT_EQ(screen::Console().cursorRow, before.cursorRow);
  EXPECT_EQ(screen::Console().cursorColumn, before.cursorColumn);
  EXPECT_EQ(screen::Console().attribute, before.attribute);
}

TEST_F(ScrollTest, WorksOnTheActivePage) {
  video::State().activePage = 1;
  const uint32_t page1 = kPage0 + 4096;
  const uint32_t cell = page1 + ((4 * 80) + 2) * 2;  // (5, 3) of page 1
  // Page 0 has 0x53 in its own cell (5, 3), so finding 0x2A in the blanked cells shows that the
  // corner was read from page 1.
  video::Memory()[cell + 1] = 0x2A;
  const auto before = MemorySnapshot();

  screen::ScrollRegionUp(5, 3, 10, 77, 0);

  EXPECT_EQ(testsupport::AttributeAt(8, 30, 1), 0x2A);
  EXPECT_EQ(video::GetCursorPosition(1).row, 4);
  for (const uint32_t offset : ChangedOffsets(before)) {
    ASSERT_GE(offset, page1);
    ASSERT_LT(offset, page1 + 4096);
  }
}

TEST_F(ScrollTest, RectangleWhoseTopLeftIsOffTheScreenIsRefused) {
  struct Case {
    int16_t top, left;
  };
  const Case cases[] = {{0, 3}, {5, 0}, {26, 3}, {5, 81}, {-4, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "top " << c.top << " left " << c.left);
    video::SetCursorPosition(0, 20, 6);
    screen::ScrollRegionUp(c.top, c.left, 10, 77, 1);
    screen::ScrollRegionDown(c.top, c.left, 10, 77, 0);
    // A rectangle of zeros holds no cell, so the whole page is compared with the untouched
    // pattern.
    ExpectScrolled(0, 0, 0, 0, 0, 0);  // nothing moved
    EXPECT_EQ(video::GetCursorPosition(0).row, 20);
    EXPECT_EQ(video::GetCursorPosition(0).column, 6);
  }
}

TEST_F(ScrollTest, RectangleRunningPastTheScreenIsCutAtItsEdge) {
  const uint8_t topLeftAttribute = PatternAttribute(20, 70);
  screen::ScrollRegionUp(20, 70, 40, 100, 0);
  ExpectScrolled(20, 70, 25, 80, 0, topLeftAttribute);
}

// ---- RetraceDelay ----

TEST_F(DirectVideoTest, RetraceDelayWaitsOneUnitMoreThanItsCount) {
  struct Case {
    int16_t count;
    uint64_t units;
  };
  // Count 0 does not wait at all, the one exception to count + 1. -1 is read as the unsigned 65535
  // and waits 65536.
  const Case cases[] = {{0, 0}, {1, 2}, {15, 16}, {32767, 32768}, {-1, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    // The expected numbers are for a single call, so each case starts with a fresh display.
    testsupport::FreshDisplay();
    screen::RetraceDelay(c.count);
    EXPECT_EQ(platform::CurrentHost().display.delayUnitsWaited, c.units);
  }
}

// ---- The console is not touched ----

TEST_F(DirectVideoTest, CellWritersLeaveConsoleAndPlatformCursorAsTheyWere) {
  screen::MoveCursor(12, 30);
  screen::SetColor(10, 4);
  const screen::ConsoleState before = screen::Console();
  const video::CursorPosition platformBefore = video::GetCursorPosition(0);

  screen::WriteAt("some text", 12, 30, 0x1E, 0, 0);
  screen::FillAttributes(1, 1, 25, 80, 0x08, 0, 0);

  const screen::ConsoleState& after = screen::Console();
  EXPECT_EQ(after.cursorRow, before.cursorRow);
  EXPECT_EQ(after.cursorColumn, before.cursorColumn);
  EXPECT_EQ(after.foreground, before.foreground);
  EXPECT_EQ(after.background, before.background);
  EXPECT_EQ(after.attribute, before.attribute);
  EXPECT_EQ(video::GetCursorPosition(0).row, platformBefore.row);
  EXPECT_EQ(video::GetCursorPosition(0).column, platformBefore.column);
}

}  // namespace
