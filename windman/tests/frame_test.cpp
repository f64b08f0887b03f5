// Frame styles, titles, colours, pages, the screen's edges and the console.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/screen_dump.h"
#include "windman/tests/window_fixture.h"
#include "windman/windman.h"

namespace windowtest {
namespace {

using testsupport::RowText;

// ---- Frame styles ----

struct StyleCase {
  // Passed to DrawWindow as it is; the values 0, 6 and -1 lie outside the styles 1 to 5 and expect
  // blanks.
  int16_t style;
  unsigned char topLeft, topFill, topRight, leftSide, rightSide, bottomLeft, bottomFill, bottomRight;
};

// Each StyleCase becomes a test of its own, with the fixture set up afresh for it.
class FrameStyles : public WindowTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(FrameStyles, UseTheStylesEightCharacters) {
  const StyleCase& c = GetParam();
  // Taken before the drawing, so that the comparison further down finds every cell the window
  // touched, not only those the test reads.
  const auto before = MemorySnapshot();
  // Interior rows 10-12, columns 20-25: the frame is rows 9 and 13, columns 19 and 26.
  windman::DrawWindow(10, 20, 12, 25, c.style, 14, 1, 0, 0, 15, "", 0, 0);

  // The interior is 25 - 20 + 1 = 6 columns wide, so a line is 6 fill characters between two
  // corners.
  EXPECT_EQ(RowText(9, 19, 26), Repeat(c.topLeft, 1) + Repeat(c.topFill, 6) + Repeat(c.topRight, 1));
  for (int row = 10; row <= 12; ++row) {
    EXPECT_EQ(RowText(row, 19, 26), Repeat(c.leftSide, 1) + std::string(6, ' ') + Repeat(c.rightSide, 1));
  }
  EXPECT_EQ(RowText(13, 19, 26), Repeat(c.bottomLeft, 1) + Repeat(c.bottomFill, 6) + Repeat(c.bottomRight, 1));

  const std::vector<Cell> changed = ChangedCells(before);
  // Five rows of eight cells. With a blank style the characters are blanks as before, so it is the
  // new colour that makes those cells count as changed.
  EXPECT_EQ(changed.size(), 5u * 8u);
  for (const Cell& cell : changed) {
    // Together with the count above, this shows that the changed cells are the frame's rectangle
    // and nothing else.
    ASSERT_TRUE(cell.row >= 9 && cell.row <= 13 && cell.column >= 19 && cell.column <= 26)
        << "row " << cell.row << " column " << cell.column;
    // Background 1 in the high four bits and foreground 14 in the low four: 1 * 16 + 14 = 0x1E.
    ASSERT_EQ(testsupport::AttributeAt(cell.row, cell.column), 0x1E);
  }
}

// The expected bytes are written out again instead of being taken from the drawing code's table,
// so a slip in that table fails here. Styles 0 and 6 are the nearest values on either side of the
// valid range, and -1 covers a negative index.
INSTANTIATE_TEST_SUITE_P(Styles, FrameStyles,
                         ::testing::Values(StyleCase{1, 0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9},
                                           StyleCase{2, 0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},
                                           StyleCase{3, 0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD},
                                           StyleCase{4, 0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE},
                                           StyleCase{5, 0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xDF, 0xDF},
                                           StyleCase{0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
                                           StyleCase{6, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
                                           StyleCase{-1, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));

// ---- Titles ----

struct TitleCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  int16_t style;
  int16_t interiorWidth;
  std::string title;
  std::string expectedTopLine;  // from the left corner to the right one
  int titleCells;               // cells from column left + 1 on in the title's colour
};

class Titles : public WindowTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(Titles, SitInTheTopBorderBetweenBrackets) {
  const TitleCase& c = GetParam();
  const int16_t left = 20;
  // Both columns belong to the interior, so a width of 1 gives right == left.
  const auto right = static_cast<int16_t>(left + c.interiorWidth - 1);
  windman::DrawWindow(10, left, 10, right, c.style, 14, 1, 0, 0, 15, c.title, 0, 0);

  // The interior is row 10 alone, which puts the top border on row 9.
  EXPECT_EQ(RowText(9, left - 1, right + 1), c.expectedTopLine);
  for (int column = left - 1; column <= right + 1; ++column) {
    // The corner is at left - 1 and "[" at left, so the text starts at left + 1. The brackets keep
    // the frame's colour 0x1E; only the text has 0x1F. With titleCells 0 the range is empty and
    // the whole line must be 0x1E.
    const bool inTitle = column >= left + 1 && column <= left + c.titleCells;
    EXPECT_EQ(testsupport::AttributeAt(9, column), inTitle ? 0x1F : 0x1E) << "column " << column;
  }
}

// The top corners of style 2 as strings, so that they join with the literals in the cases.
const std::string kDoubleLeft = Repeat(0xC9, 1);
const std::string kDoubleRight = Repeat(0xBB, 1);

// The brackets take two of the interior's columns. Width 7 leaves five for text, so "Hello" and
// the longer "Hello world" expect the same line, while width 2 leaves none and shows the bare
// brackets. An empty title gets no brackets at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, Titles,
    ::testing::Values(
        TitleCase{"WidthOneShowsNoTitle", 2, 1, "Hello", kDoubleLeft + Repeat(0xCD, 1) + kDoubleRight, 0},
        TitleCase{"WidthTwoShowsBracketsOnly", 2, 2, "Hello", kDoubleLeft + "[]" + kDoubleRight, 0},
        TitleCase{"WidthThreeShowsOneCharacter", 2, 3, "Hello", kDoubleLeft + "[H]" + kDoubleRight, 1},
        TitleCase{"LongTitleIsCut", 2, 7, "Hello world", kDoubleLeft + "[Hello]" + kDoubleRight, 5},
        TitleCase{"ExactFit", 2, 7, "Hello", kDoubleLeft + "[Hello]" + kDoubleRight, 5},
        TitleCase{"ShortTitleKeepsTheBorderAfterIt", 2, 10, "Hi",
                  kDoubleLeft + "[Hi]" + Repeat(0xCD, 6) + kDoubleRight, 2},
        TitleCase{"EmptyTitleLeavesThePlainBorder", 2, 6, "", kDoubleLeft + Repeat(0xCD, 6) + kDoubleRight, 0},
        TitleCase{"BlankStyleZeroStillHasBrackets", 0, 6, "Ab", " [Ab]   ", 2},
        TitleCase{"BlankStyleSixStillHasBrackets", 6, 6, "Ab", " [Ab]   ", 2},
        TitleCase{"HalfBlockStyleTitleReplacesBlocks", 5, 6, "Ab",
                  Repeat(0xDC, 1) + "[Ab]" + Repeat(0xDC, 3), 2},
        TitleCase{"TitleBytesPassThrough", 1, 5, std::string("\x01\xFF", 2),
                  Repeat(0xDA, 1) + "[" + std::string("\x01\xFF", 2) + "]" + Repeat(0xC4, 1) + Repeat(0xBF, 1), 2}),
    [](const ::testing::TestParamInfo<TitleCase>& param) { return std::string(param.param.name); });

// ---- Colours ----

TEST_F(WindowTest, ColoursAreComposedFromForegroundAndBackground) {
  // Foregrounds 16-31 set the blink bit.
  windman::DrawWindow(10, 20, 11, 30, 1, 20, 2, 0, 0, 31, "Hey", 0, 0);
  // Foreground 20 is 16 + 4: the 16 becomes the blink bit 0x80, the 4 stays. With background 2 as
  // 0x20 that makes 0xA4.
  EXPECT_EQ(testsupport::AttributeAt(9, 19), 0xA4);   // corner
  EXPECT_EQ(testsupport::AttributeAt(9, 20), 0xA4);   // "["
  // The title's foreground 31 is 16 + 15, giving 0x80 + 0x20 + 0x0F = 0xAF on the same background.
  EXPECT_EQ(testsupport::AttributeAt(9, 21), 0xAF);   // title
  EXPECT_EQ(testsupport::AttributeAt(9, 24), 0xA4);   // "]"
  EXPECT_EQ(testsupport::AttributeAt(10, 25), 0xA4);  // interior
  EXPECT_EQ(testsupport::AttributeAt(12, 31), 0xA4);  // bottom-right corner
}

// ---- Display page ----

TEST_F(WindowTest, DrawsOnTheGivenPageOnly) {
  const auto before = MemorySnapshot();
  // The last two arguments are the page, 2, and the retrace flag, 1.
  windman::DrawWindow(10, 20, 12, 25, 2, 14, 1, 0, 8, 15, "Ab", 2, 1);

  EXPECT_EQ(testsupport::CharAt(9, 19, 2), 0xC9);
  EXPECT_EQ(testsupport::CharAt(9, 21, 2), 'A');
  EXPECT_EQ(testsupport::AttributeAt(9, 21, 2), 0x1F);
  // The shadow's lower strip lies on row bottom + 2 = 14 and starts at column left - 3 = 17.
  EXPECT_EQ(testsupport::CharAt(14, 17, 2), 0xB0);  // the shadow too
  // Row 0 stands for a byte that is not on the page's screen; its column then holds the byte's
  // position.
  for (const Cell& cell : ChangedCells(before, 2)) {
    ASSERT_NE(cell.row, 0) << "byte " << cell.column << " outside page 2's screen changed";
  }
}

// ---- The screen's edges ----

TEST_F(WindowTest, FullScreenInteriorLosesItsFrameAndShadowOffScreen) {
  const auto before = MemorySnapshot();
  // The frame would need rows 0 and 26 and columns 0 and 81, and the shadow lies further out
  // still, so only the blank interior is left to see.
  windman::DrawWindow(1, 1, 25, 80, 2, 14, 1, 0, 8, 15, "Title", 0, 0);

  for (int row = 1; row <= 25; ++row) {
    // A side running past column 80 would show at column 1 of the next row.
    EXPECT_EQ(RowText(row), std::string(80, ' ')) << "row " << row;
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(testsupport::AttributeAt(row, column), 0x1E);
  }
  for (const Cell& cell : ChangedCells(before)) {
    ASSERT_NE(cell.row, 0) << "byte " << cell.column << " outside the screen changed";
  }
}

TEST_F(WindowTest, RightEdgeWindowDoesNotWrapIntoTheNextRow) {
  // The right side would be column 81, the lower-right shadow columns 82-83.
  const auto before = MemorySnapshot();
  // The shadow's side strip, columns 82 to 83, is dropped whole. The strip on row 8 runs from
  // column 71 to 83 and is cut at 80.
  windman::DrawWindow(5, 70, 6, 80, 2, 14, 1, 0, -3, 15, "", 0, 0);

  EXPECT_EQ(RowText(4, 69, 80), Repeat(0xC9, 1) + Repeat(0xCD, 11));
  EXPECT_EQ(RowText(5, 69, 80), Repeat(0xBA, 1) + std::string(11, ' '));
  EXPECT_EQ(RowText(7, 69, 80), Repeat(0xC8, 1) + Repeat(0xCD, 11));
  for (int column = 71; column <= 80; ++column) EXPECT_EQ(testsupport::AttributeAt(8, column), 0x08);
  for (const Cell& cell : ChangedCells(before)) {
    // No upper limit on the column is needed: a side or shadow that wrapped would land in the
    // first columns of the next row and fit neither condition.
    const bool window = cell.row >= 4 && cell.row <= 7 && cell.column >= 69;
    const bool shadow = cell.row == 8 && cell.column >= 71;
    ASSERT_TRUE(window || shadow) << "row " << cell.row << " column " << cell.column;
  }
}

TEST_F(WindowTest, LeftEdgeShadowIsCutAtColumnOne) {
  // The lower-left shadow of an interior from column 2 would start at column -1.
  const auto before = MemorySnapshot();
  // The side strip covers columns -1 to 0 and vanishes. The lower strip, on row 9, runs from -1 to
  // 19 and keeps columns 1 to 19.
  windman::DrawWindow(5, 2, 7, 20, 1, 14, 1, 0, -1, 15, "", 0, 0);

  for (int column = 1; column <= 19; ++column) EXPECT_EQ(testsupport::AttributeAt(9, column), 0x00);
  for (const Cell& cell : ChangedCells(before)) {
    const bool window = cell.row >= 4 && cell.row <= 8 && cell.column >= 1 && cell.column <= 21;
    const bool shadow = cell.row == 9 && cell.column <= 19;
    ASSERT_TRUE(window || shadow) << "row " << cell.row << " column " << cell.column;
  }
}

TEST_F(WindowTest, TopRowWindowLosesOnlyItsTopBorder) {
  const auto before = MemorySnapshot();
  // The top border would be row 0, and the title goes with it. The delay of 5 makes the window
  // grow, so the earlier steps are held to the same cells.
  windman::DrawWindow(1, 10, 2, 20, 2, 14, 1, 5, 0, 15, "Title", 0, 0);
  EXPECT_EQ(RowText(1, 9, 21), Repeat(0xBA, 1) + std::string(11, ' ') + Repeat(0xBA, 1));
  EXPECT_EQ(RowText(3, 9, 21), Repeat(0xC8, 1) + Repeat(0xCD, 11) + Repeat(0xBC, 1));
  for (const Cell& cell : ChangedCells(before)) {
    ASSERT_TRUE(cell.row >= 1 && cell.row <= 3 && cell.column >= 9 && cell.column <= 21)
        << "row " << cell.row << " column " << cell.column;
  }
}

// ---- The console ----

TEST_F(WindowTest, ConsoleCursorColoursAndPlatformCursorStayAsTheyWere) {
  // Position and colours are chosen to differ from those the windows use, so a leftover change
  // would show.
  screen::MoveCursor(17, 33);
  screen::SetColor(10, 4);
  // A copy, not a reference, so that the drawing below cannot alter the values it is compared
  // with.
  const screen::ConsoleState before = screen::Console();
  // The platform keeps a cursor for each page; both windows are drawn on page 0, so that one is
  // checked.
  const video::CursorPosition platformBefore = video::GetCursorPosition(0);

  windman::DrawWindow(5, 2, 10, 78, 2, 14, 1, 15, 8, 15, "\"Uploaded by:\" Pellacor Ver 1.0", 0, 0);
  // The two calls cover both kinds of shadow, and drawing with growth as well as at once.
  windman::DrawWindow(14, 30, 18, 50, 1, 7, 0, 0, -3, 15, "Another", 0, 0);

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
}  // namespace windowtest
