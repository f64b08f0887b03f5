/*
 * Checks the text console through its public calls and judges the results by the cells in display
 * memory, the console's own state and the platform cursor. Most tests follow one path: fill cells
 * directly, place the cursor, set a colour, print, then compare characters, attributes and cursor.
 * ConsoleTest opens the console with standard output marked as a console; RedirectedConsoleTest
 * opens it again with output redirected, where printed text is read back from the captured output.
 * The console state is shared by all calls within a test, so the order of placing, filling and
 * printing matters.
 */
#include "screen/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/raised_error.h"
#include "platform/process/process.h"
#include "platform/video/video.h"
#include "tests/support/screen_dump.h"
#include "tests/support/scoped_host.h"

namespace {

using testsupport::AttributeAt;
using testsupport::CharAt;
using testsupport::RowText;

// A cell is two bytes, character first and attribute second, and rows and columns count from 1.
// Cell(5, 40) is (4 * 80 + 39) * 2 = 718 bytes past the start of the page. There is no range
// check, so callers must stay within 25 rows of 80 columns.
uint8_t* Cell(int row, int column) {
  return platform::video::Memory() + platform::video::kColourOffset + ((row - 1) * 80 + (column - 1)) * 2;
}

// Stands in for a direct write of another routine: cells only.
void PutCells(int row, int column, std::string_view text, uint8_t attribute) {
  // Nothing stops at the row's end: cells follow each other in memory, so a text too long for its
  // row would run on into the next one.
  for (size_t i = 0; i < text.size(); ++i) {
    Cell(row, column + static_cast<int>(i))[0] = static_cast<uint8_t>(text[i]);
    Cell(row, column + static_cast<int>(i))[1] = attribute;
  }
}

// Row r shows 80 copies of the letter 'A' + r - 1 in attribute r.
void FillRowsWithTheirNumbers() {
  // The letters run from 'A' to 'Y', so no filled cell is a blank and any blank found later was
  // written by the console. After a scroll by one, row r shows 'A' + r, which tells a moved row
  // from one that stayed.
  for (int row = 1; row <= 25; ++row) {
    PutCells(row, 1, std::string(80, static_cast<char>('A' + row - 1)), static_cast<uint8_t>(row));
  }
}

// Copies all 25 * 80 * 2 = 4000 bytes, characters and attributes, so a later write cannot alter a
// picture taken before it.
std::vector<uint8_t> PageZero() {
  const uint8_t* start = platform::video::Memory() + platform::video::kColourOffset;
  return std::vector<uint8_t>(start, start + 4000);
}

// The console counts from 1 and the platform from 0. Console columns 80 and 81 both come out as
// platform column 79, so only the console's own column shows whether a wrap is still due.
void ExpectCursor(int row, int column) {
  EXPECT_EQ(screen::Console().cursorRow, row);
  EXPECT_EQ(screen::Console().cursorColumn, column);
  // The platform cursor stands on the same cell (column 80 for a cursor past the edge).
  const platform::video::CursorPosition at = platform::video::GetCursorPosition(0);
  EXPECT_EQ(at.row, row - 1);
  EXPECT_EQ(at.column, (column > 80 ? 80 : column) - 1);
}

// Gives 0 when nothing was raised. It takes a plain function pointer, so a lambda passed here
// cannot capture anything; an exception of another type goes on to the test framework.
int16_t RaisedNumber(void (*operation)()) {
  try {
    operation();
  } catch (const ErrorNumber& error) {
    return error.number;
  }
  return 0;
}

class ConsoleTest : public ::testing::Test {
 protected:
  // The flag must be set before the console is opened; RedirectedConsoleTest opens the console a
  // second time for the same reason, after changing it.
  void SetUp() override {
    platform::CurrentHost().io.stdoutIsConsole = true;
    screen::OpenConsole();
  }
  // Cursor at (row, column), where column 81 is reached by a glyph in column 80.
  static void PlaceCursor(int row, int column) {
    // MoveCursor refuses column 81, so the only way there is to print in column 80 and leave the
    // wrap due. The "#" stays in that cell, which is why tests that compare whole rows fill the
    // screen after this call and not before.
    if (column == 81) {
      screen::MoveCursor(row, 80);
      screen::PrintText("#", PrintEnding::NoEnding);
    } else {
      screen::MoveCursor(row, column);
    }
  }
};

// --- character step -------------------------------------------------------

TEST_F(ConsoleTest, EveryByteThatIsNoControlCodeIsWrittenAsItsGlyph) {
  screen::SetColor(14, 1);
  for (int byte = 0; byte < 256; ++byte) {
    // Ten codes act instead of being drawn: 7, 9, 10 to 13 and 28 to 31. Everything else, 0, 8, 27
    // and 255 among them, must appear as a glyph.
    if (byte == 7 || byte == 9 || (byte >= 10 && byte <= 13) || (byte >= 28 && byte <= 31)) continue;
    SCOPED_TRACE(byte);
    // Placed again for each byte, as the glyph before it moved the cursor on to column 41.
    screen::MoveCursor(5, 40);
    screen::PrintText(std::string(1, static_cast<char>(byte)), PrintEnding::NoEnding);
    EXPECT_EQ(testsupport::CharAt(5, 40), byte);
    // Background 1 in the high half and foreground 14 in the low half give 0x1E.
    EXPECT_EQ(testsupport::AttributeAt(5, 40), 0x1E);
    ExpectCursor(5, 41);
  }
}

// One control code printed from a start cell. A start or end column of 81 means that column 80 has
// been passed and the wrap is still due.
struct ControlCase {
  const char* name;
  int startRow, startColumn;
  char code;
  int endRow, endColumn;
  int blanks;  // cells turned to blanks
};

class ControlCodeTest : public ConsoleTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlCodeTest, MovesTheCursorAndWritesOnlyTabBlanks) {
  const ControlCase& entry = GetParam();
  // The cursor is placed before the fill so that the "#" of a column 81 start is painted over;
  // otherwise it would fail the letter check below.
  PlaceCursor(entry.startRow, entry.startColumn);
  FillRowsWithTheirNumbers();
  screen::SetColor(15, 1);
  screen::PrintText(std::string(1, entry.code), PrintEnding::NoEnding);
  ExpectCursor(entry.endRow, entry.endColumn);
  int blanks = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (testsupport::CharAt(row, column) == ' ') {
        ++blanks;
        EXPECT_EQ(testsupport::AttributeAt(row, column), 0x1F);
      } else {
        // A cell that did not turn blank must still hold its own row's letter, so a code that
        // scrolled the screen by mistake would fail here even with the right cursor and blank
        // count.
        EXPECT_EQ(testsupport::CharAt(row, column), 'A' + row - 1);
      }
    }
  }
  EXPECT_EQ(blanks, entry.blanks);
  EXPECT_EQ(platform::CurrentHost().display.beeps, entry.code == 7 ? 1u : 0u);
}

// Tab stops are 8 apart: from column 12 a tab writes 5 blanks and stops at 17, from column 80 it
// writes one and stops at 81, and from 81 it first takes a new row and then writes 8. Rows 24 and
// 25 are edges of their own: down stops at row 24, up never leaves row 25, and right from column
// 80 stays put on both.
INSTANTIATE_TEST_SUITE_P(
    Codes, ControlCodeTest,
    ::testing::Values(
        ControlCase{"BeepStays", 5, 10, 7, 5, 10, 0},
        ControlCase{"TabFromColumn1", 5, 1, 9, 5, 9, 8},
        ControlCase{"TabFromColumn9", 5, 9, 9, 5, 17, 8},
        ControlCase{"TabFromColumn12", 5, 12, 9, 5, 17, 5},
        ControlCase{"TabFromColumn80", 5, 80, 9, 5, 81, 1},
        ControlCase{"TabPastTheEdgeStartsTheNextRow", 5, 81, 9, 6, 9, 8},
        ControlCase{"LineFeed", 5, 10, 10, 6, 1, 0},
        ControlCase{"CarriageReturn", 5, 10, 13, 6, 1, 0},
        ControlCase{"HomeKeepsTheCells", 5, 10, 11, 1, 1, 0},
        ControlCase{"RightInsideRow", 5, 10, 28, 5, 11, 0},
        ControlCase{"RightFromLastColumn", 5, 80, 28, 6, 1, 0},
        ControlCase{"RightFromLastColumnOfRow24", 24, 80, 28, 24, 80, 0},
        ControlCase{"RightFromLastColumnOfRow25", 25, 80, 28, 25, 80, 0},
        ControlCase{"RightOnRow25", 25, 10, 28, 25, 11, 0},
        ControlCase{"LeftInsideRow", 5, 10, 29, 5, 9, 0},
        ControlCase{"LeftFromColumn1", 5, 1, 29, 4, 80, 0},
        ControlCase{"LeftFromColumn1OfRow24", 24, 1, 29, 23, 80, 0},
        ControlCase{"LeftFromColumn1OfRow1", 1, 1, 29, 1, 1, 0},
        ControlCase{"LeftFromColumn1OfRow25", 25, 1, 29, 25, 1, 0},
        ControlCase{"LeftOnRow25", 25, 10, 29, 25, 9, 0},
        ControlCase{"Up", 5, 10, 30, 4, 10, 0},
        ControlCase{"UpFromRow24", 24, 10, 30, 23, 10, 0},
        ControlCase{"UpFromRow1", 1, 10, 30, 1, 10, 0},
        ControlCase{"UpFromRow25", 25, 10, 30, 25, 10, 0},
        ControlCase{"Down", 5, 10, 31, 6, 10, 0},
        ControlCase{"DownToRow24", 23, 10, 31, 24, 10, 0},
        ControlCase{"DownFromRow24", 24, 10, 31, 24, 10, 0},
        ControlCase{"DownFromRow25", 25, 10, 31, 25, 10, 0}),
    [](const ::testing::TestParamInfo<ControlCase>& param) { return std::string(param.param.name); });

// "AB" leaves the cursor in column 3, code 29 steps back to 2 and "C" replaces "B". The glyph for
// 8 lands in column 3, up leads to row 4 for "D" in column 4, and two steps down lead to row 6 for
// "E" in column 5. The literal is cut into pieces because C, D and E would otherwise be read as
// further hex digits of the escape before them.
TEST_F(ConsoleTest, ControlCodesInsideATextActBetweenItsGlyphs) {
  screen::MoveCursor(5, 1);
  // Backspace (8) is a glyph; 29 steps back over the "B" that 30/31 leave alone.
  screen::PrintText("AB\x1D" "C\x08\x1E" "D\x1F\x1F" "E", PrintEnding::NoEnding);
  EXPECT_EQ(RowText(5, 1, 4), "AC\x08 ");
  EXPECT_EQ(RowText(4, 4, 4), "D");
  EXPECT_EQ(RowText(6, 5, 5), "E");
  ExpectCursor(6, 6);
}

TEST_F(ConsoleTest, ClearScreenAndFormFeedBlankEveryCellInTheCurrentAttribute) {
  for (const bool formFeed : {false, true}) {
    SCOPED_TRACE(formFeed ? "form feed" : "ClearScreen");
    // Filled again for each way, or the form feed would pass on a screen that ClearScreen had
    // already blanked.
    FillRowsWithTheirNumbers();
    screen::SetColor(15, 0);
    screen::MoveCursor(17, 33);
    if (formFeed) {
      screen::PrintText("\x0C", PrintEnding::NoEnding);
    } else {
      screen::ClearScreen();
    }
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(RowText(row), std::string(80, ' ')) << "row " << row;
      for (int column = 1; column <= 80; ++column) ASSERT_EQ(testsupport::AttributeAt(row, column), 0x0F);
    }
    ExpectCursor(1, 1);
  }
}

// --- wrap, fit check, endings ---------------------------------------------

TEST_F(ConsoleTest, GlyphInColumn80DefersTheWrapAndOneNewLineGoesOneRowDown) {
  // After 80 glyphs the cursor waits in column 81 and row 6 is untouched. The new line then uses
  // up the waiting wrap, so it ends on row 6; had the wrap been done at once, it would end on row
  // 7.
  screen::MoveCursor(5, 1);
  screen::PrintText(std::string(80, 'x'), PrintEnding::NoEnding);
  ExpectCursor(5, 81);
  EXPECT_EQ(RowText(6), std::string(80, ' '));
  screen::PrintText("", PrintEnding::NewLine);
  ExpectCursor(6, 1);

  screen::MoveCursor(8, 80);
  screen::PrintText("yz", PrintEnding::NoEnding);  // does not fit: starts row 9
  EXPECT_EQ(RowText(9, 1, 3), "yz ");
  EXPECT_EQ(testsupport::CharAt(8, 80), ' ');
}

// A text of the given length printed from row 5, with the cell where it must begin and the place
// where the cursor must end.
struct FitCase {
  const char* name;
  int startColumn;
  int length;
  int firstRow, firstColumn;  // where the text's first byte lands (start row is 5)
  int endRow, endColumn;
};

class FitCheckTest : public ConsoleTest, public ::testing::WithParamInterface<FitCase> {};

// The room left is 81 minus the column. From column 3 that is 78: a text of 78 fits, one of 79
// starts on row 6. From column 1 a text of 100 stays and wraps, ending in column 21. From column
// 40 a text of 200 starts on row 6 and fills 80, 80 and 40 cells, ending on row 8 in column 41. An
// empty text past the edge needs no room, so nothing moves.
TEST_P(FitCheckTest, TextLongerThanTheRoomLeftStartsANewRow) {
  const FitCase& entry = GetParam();
  PlaceCursor(5, entry.startColumn);
  std::string text;
  for (int i = 0; i < entry.length; ++i) text += static_cast<char>('a' + i % 26);
  screen::PrintText(text, PrintEnding::NoEnding);
  int row = entry.firstRow;
  int column = entry.firstColumn;
  for (int i = 0; i < entry.length; ++i) {
    ASSERT_EQ(testsupport::CharAt(row, column), static_cast<uint8_t>(text[static_cast<size_t>(i)])) << "byte " << i;
    if (++column > 80) {
      column = 1;
      ++row;
    }
  }
  ExpectCursor(entry.endRow, entry.endColumn);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FitCheckTest,
    ::testing::Values(FitCase{"Exactly78FromColumn3", 3, 78, 5, 3, 5, 81},
                      FitCase{"Too79FromColumn3", 3, 79, 6, 1, 6, 80},
                      FitCase{"Wraps100FromColumn1", 1, 100, 5, 1, 6, 21},
                      FitCase{"Full80FromColumn1", 1, 80, 5, 1, 5, 81},
                      FitCase{"OnePastTheEdge", 81, 1, 6, 1, 6, 2},
                      FitCase{"EmptyPastTheEdgeStays", 81, 0, 5, 81, 5, 81},
                      FitCase{"LongFromColumn40", 40, 200, 6, 1, 8, 41}),
    [](const ::testing::TestParamInfo<FitCase>& param) { return std::string(param.param.name); });

// The 78 dots from column 3 end in column 81 with no room left. The next text therefore starts row
// 6 by the fit check, and its own ending then goes on to row 7.
TEST_F(ConsoleTest, DoneAfterAFullRowGoesToTheNextRow) {
  screen::MoveCursor(5, 3);
  screen::PrintText(std::string(78, '.'), PrintEnding::NoEnding);
  screen::PrintText("   Done!", PrintEnding::NewLine);
  EXPECT_EQ(RowText(6, 1, 9), "   Done! ");
  ExpectCursor(7, 1);
}

// " 12345 " takes 7 cells with its blanks, but from column 75 only 6 are left. The whole number
// moves to row 6 and the end of row 5 stays blank.
TEST_F(ConsoleTest, ANumberIsNeverSplitOverTwoRows) {
  screen::MoveCursor(5, 75);
  screen::PrintNumber(int16_t{12345}, PrintEnding::NoEnding);
  EXPECT_EQ(RowText(5, 75, 80), std::string(6, ' '));
  EXPECT_EQ(RowText(6, 1, 7), " 12345 ");
  ExpectCursor(6, 8);
}

TEST_F(ConsoleTest, EmptyTextWritesNothingAndNewLineOnlyMovesDown) {
  FillRowsWithTheirNumbers();
  const std::vector<uint8_t> before = PageZero();
  screen::MoveCursor(5, 20);
  screen::PrintText("", PrintEnding::NoEnding);
  ExpectCursor(5, 20);
  screen::PrintText("", PrintEnding::NewLine);
  ExpectCursor(6, 1);
  EXPECT_EQ(PageZero(), before);
}

// Where a next-zone ending leads from a column of row 5, and how many blanks it writes on the way.
struct ZoneCase {
  int startColumn;
  int blanks;
  int endRow, endColumn;
};

// Zones are 14 columns wide and start at 1, 15, 29, 43 and 57. From column 33 the ending writes 10
// blanks up to 43. From column 57 on no further zone fits, so it goes to a new row and writes no
// blanks.
TEST_F(ConsoleTest, NextZoneGoesToTheNextZoneThatFitsOrToANewRow) {
  const ZoneCase cases[] = {{1, 14, 5, 15},  {15, 14, 5, 29}, {33, 10, 5, 43}, {43, 14, 5, 57},
                            {56, 1, 5, 57},  {57, 0, 6, 1},   {70, 0, 6, 1},   {80, 0, 6, 1},
                            {81, 0, 6, 1}};
  for (const ZoneCase& entry : cases) {
    SCOPED_TRACE(entry.startColumn);
    PlaceCursor(5, entry.startColumn);
    FillRowsWithTheirNumbers();
    screen::PrintText("", PrintEnding::NextZone);
    EXPECT_EQ(RowText(5), std::string(static_cast<size_t>(entry.startColumn - 1), 'E') +
                              std::string(static_cast<size_t>(entry.blanks), ' ') +
                              std::string(static_cast<size_t>(std::max(0, 81 - entry.startColumn - entry.blanks)), 'E'));
    ExpectCursor(entry.endRow, entry.endColumn);
  }
}

// The text takes 28 cells and " 53 " takes 4, which puts the cursor in column 33; 10 blanks lead
// to the zone at 43. These blanks take the current attribute like any printed cell.
TEST_F(ConsoleTest, ErrorTrapLineLeavesTheCursorInColumn43) {
  screen::SetColor(14, 1);
  screen::MoveCursor(11, 1);
  screen::SetColor(7, 0);
  screen::PrintText("An error has occured. Error ", PrintEnding::NoEnding);
  screen::PrintNumber(int16_t{53}, PrintEnding::NextZone);
  EXPECT_EQ(RowText(11, 1, 28), "An error has occured. Error ");
  EXPECT_EQ(RowText(11, 29, 32), " 53 ");
  EXPECT_EQ(RowText(11, 33, 42), std::string(10, ' '));
  for (int column = 1; column <= 42; ++column) EXPECT_EQ(testsupport::AttributeAt(11, column), 0x07);
  ExpectCursor(11, 43);
}

// --- new-line step and scrolling ------------------------------------------

TEST_F(ConsoleTest, NewLineOnRows24And25ScrollsRows1To24Only) {
  for (const int startRow : {24, 25}) {
    SCOPED_TRACE(startRow);
    FillRowsWithTheirNumbers();
    screen::SetColor(14, 1);
    screen::MoveCursor(startRow, 1);
    screen::PrintText("last", PrintEnding::NewLine);
    // Rows 2-24 moved up with their attributes.
    for (int row = 1; row <= 22; ++row) {
      EXPECT_EQ(RowText(row), std::string(80, static_cast<char>('A' + row))) << row;
      EXPECT_EQ(testsupport::AttributeAt(row, 80), row + 1);
    }
    EXPECT_EQ(RowText(23, 1, 5), startRow == 24 ? "lastX" : "XXXXX");
    EXPECT_EQ(RowText(24), std::string(80, ' '));
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(testsupport::AttributeAt(24, column), 0x1E);
    EXPECT_EQ(RowText(25, 1, 5), startRow == 25 ? "lastY" : "YYYYY");
    EXPECT_EQ(testsupport::AttributeAt(25, 80), 25);
    ExpectCursor(24, 1);
  }
}

// The first 80 bytes fill row 25. The wrap then scrolls rows 1 to 24 and continues on row 24, not
// on row 25, so the 20 remaining bytes end in column 21, and the old row 24 with its 'X' shows on
// row 23.
TEST_F(ConsoleTest, ALongTextOnRow25ContinuesOnRow24AfterAScroll) {
  FillRowsWithTheirNumbers();
  screen::MoveCursor(25, 1);
  screen::PrintText(std::string(80, 'a') + std::string(20, 'b'), PrintEnding::NoEnding);
  EXPECT_EQ(RowText(25), std::string(80, 'a'));
  EXPECT_EQ(RowText(24), std::string(20, 'b') + std::string(60, ' '));
  EXPECT_EQ(RowText(23), std::string(80, 'X'));
  ExpectCursor(24, 21);
}

// The scroll has to move what display memory holds, including cells the console never printed.
// Writing those cells directly must leave the console's cursor and attribute as they were.
TEST_F(ConsoleTest, DirectlyWrittenCellsMoveWithAConsoleScroll) {
  screen::SetColor(11, 1);
  screen::MoveCursor(24, 1);
  PutCells(10, 3, "Reading line", 0x1A);  // written behind the console's back
  PutCells(24, 40, "window", 0x1E);
  ExpectCursor(24, 1);
  EXPECT_EQ(screen::Console().attribute, 0x1B);
  screen::PrintText("", PrintEnding::NewLine);
  EXPECT_EQ(RowText(9, 3, 14), "Reading line");
  EXPECT_EQ(testsupport::AttributeAt(9, 3), 0x1A);
  EXPECT_EQ(RowText(23, 40, 45), "window");
  EXPECT_EQ(testsupport::AttributeAt(23, 40), 0x1E);
  EXPECT_EQ(RowText(10, 3, 14), std::string(12, ' '));
}

// --- colours and cursor placement -----------------------------------------

TEST_F(ConsoleTest, SetColorComposesTheAttribute) {
  const struct {
    int16_t foreground, background;
    uint8_t attribute;
  } cases[] = {{15, 0, 0x0F}, {11, 1, 0x1B}, {10, 1, 0x1A}, {15, 1, 0x1F}, {7, 0, 0x07},
               {20, 9, 0x94}, {31, 15, 0xFF}, {7, 9, 0x17}, {16, 0, 0x80}, {0, 7, 0x70}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(testing::Message() << entry.foreground << "," << entry.background);
    screen::SetColor(entry.foreground, entry.background);
    EXPECT_EQ(screen::Console().attribute, entry.attribute);
    EXPECT_EQ(screen::Console().foreground, entry.foreground);
    EXPECT_EQ(screen::Console().background, entry.background);
  }
}

// Starting from 7 on 0, background 4 alone gives 0x47, then foreground 12 alone gives 0x4C. The
// "A" printed earlier keeps 0x07; only later prints use the new attribute.
TEST_F(ConsoleTest, SetColorKeepsAMissingColourAndDoesNotRecolourCells) {
  screen::MoveCursor(3, 1);
  screen::PrintText("A", PrintEnding::NoEnding);
  screen::SetColor(std::nullopt, 4);
  EXPECT_EQ(screen::Console().attribute, 0x47);
  screen::SetColor(12, std::nullopt);
  EXPECT_EQ(screen::Console().attribute, 0x4C);
  screen::SetColor(std::nullopt, std::nullopt);
  EXPECT_EQ(screen::Console().attribute, 0x4C);
  EXPECT_EQ(testsupport::AttributeAt(3, 1), 0x07);
  screen::PrintText("B", PrintEnding::NoEnding);
  EXPECT_EQ(testsupport::AttributeAt(3, 2), 0x4C);
}

// The foreground may be 0 to 31 and the background 0 to 15. The value 256 guards against checking
// after a cut to one byte, where it would pass as 0. One missing colour does not excuse a bad
// other one, and a refused call must not set the good half.
TEST_F(ConsoleTest, BadColoursRaise5AndChangeNothing) {
  const struct {
    std::optional<int16_t> foreground, background;
  } cases[] = {{32, 0}, {0, 16}, {-1, 0}, {0, -1}, {256, 0}, {-32768, 0}, {std::nullopt, 16}, {5, 300}, {32, std::nullopt}};
  screen::SetColor(11, 1);
  for (const auto& entry : cases) {
    SCOPED_TRACE(testing::Message() << entry.foreground.value_or(999) << "," << entry.background.value_or(999));
    const screen::ConsoleState before = screen::Console();
    try {
      screen::SetColor(entry.foreground, entry.background);
      ADD_FAILURE() << "no error raised";
    } catch (const ErrorNumber& error) {
      EXPECT_EQ(error.number, 5);
    }
    EXPECT_EQ(screen::Console().foreground, before.foreground);
    EXPECT_EQ(screen::Console().background, before.background);
    EXPECT_EQ(screen::Console().attribute, before.attribute);
  }
  // Calling with no arguments at all raises 5, unlike two colours passed as missing, which are
  // accepted and change nothing.
  EXPECT_EQ(RaisedNumber([] { screen::SetColor(); }), 5);
  EXPECT_EQ(screen::Console().attribute, 0x1B);
}

TEST_F(ConsoleTest, MoveCursorAcceptsTheScreenAndKeepsAMissingCoordinate) {
  FillRowsWithTheirNumbers();
  const std::vector<uint8_t> before = PageZero();
  screen::MoveCursor(25, 80);
  ExpectCursor(25, 80);
  screen::MoveCursor(std::nullopt, 3);
  ExpectCursor(25, 3);
  screen::MoveCursor(12, std::nullopt);
  ExpectCursor(12, 3);
  screen::MoveCursor(1, 1);
  ExpectCursor(1, 1);
  // Moving the cursor writes no cells, even to the last cell of row 25.
  EXPECT_EQ(PageZero(), before);
  // A cursor past the edge keeps its column when only the row is given.
  screen::MoveCursor(7, 80);
  screen::PrintText("#", PrintEnding::NoEnding);
  screen::MoveCursor(9, std::nullopt);
  ExpectCursor(9, 81);
}

// Column 81 is refused as an argument even though the cursor may stand there after a print. The
// place must stay (7, 9) when only one of the two values is bad, so neither may be stored before
// both are checked.
TEST_F(ConsoleTest, BadCursorPlacesRaise5AndLeaveTheCursor) {
  const struct {
    std::optional<int16_t> row, column;
  } cases[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-1, 1}, {256, 1}, {1, -200}, {std::nullopt, 81}, {26, std::nullopt}};
  screen::MoveCursor(7, 9);
  for (const auto& entry : cases) {
    SCOPED_TRACE(testing::Message() << entry.row.value_or(999) << "," << entry.column.value_or(999));
    try {
      screen::MoveCursor(entry.row, entry.column);
      ADD_FAILURE() << "no error raised";
    } catch (const ErrorNumber& error) {
      EXPECT_EQ(error.number, 5);
    }
    ExpectCursor(7, 9);
  }
}

// --- start and end ----------------------------------------------------------

TEST_F(ConsoleTest, StartsAtThePlatformCursorInLightGreyOnBlack) {
  platform::video::SetCursorPosition(0, 6, 11);
  screen::OpenConsole();
  EXPECT_EQ(screen::Console().cursorRow, 7);
  EXPECT_EQ(screen::Console().cursorColumn, 12);
  EXPECT_EQ(screen::Console().foreground, 7);
  EXPECT_EQ(screen::Console().background, 0);
  EXPECT_EQ(screen::Console().attribute, 0x07);
  EXPECT_FALSE(screen::Console().redirected);
  screen::PrintText("here", PrintEnding::NoEnding);
  EXPECT_EQ(RowText(7, 12, 15), "here");
}

// Platform row 24 is screen row 25, which the console does not start on. It takes row 24 at once
// but leaves the scroll for the first operation, even one that prints nothing. The blank row has
// attribute 0x07, which shows that the scroll comes before the new colour is taken over.
TEST_F(ConsoleTest, AStartOnRow25MovesToRow24AndScrollsAtTheFirstOperation) {
  FillRowsWithTheirNumbers();
  platform::video::SetCursorPosition(0, 24, 9);
  screen::OpenConsole();
  EXPECT_EQ(screen::Console().cursorRow, 24);
  EXPECT_EQ(screen::Console().cursorColumn, 10);
  EXPECT_EQ(RowText(1), std::string(80, 'A'));  // nothing yet
  screen::SetColor(15, 1);
  EXPECT_EQ(RowText(1), std::string(80, 'B'));
  EXPECT_EQ(RowText(23), std::string(80, 'X'));
  EXPECT_EQ(RowText(24), std::string(80, ' '));
  EXPECT_EQ(testsupport::AttributeAt(24, 1), 0x07);  // the attribute before SetColor took effect
  EXPECT_EQ(RowText(25), std::string(80, 'Y'));
  screen::PrintText("go", PrintEnding::NoEnding);  // only the first operation scrolls
  EXPECT_EQ(RowText(1), std::string(80, 'B'));
  EXPECT_EQ(RowText(24, 10, 11), "go");
}

TEST_F(ConsoleTest, ThePlatformCursorHidesAtTheFirstPlacementOnly) {
  screen::SetColor(15, 0);
  EXPECT_TRUE(platform::video::CursorVisible());
  screen::MoveCursor(3, 3);
  EXPECT_FALSE(platform::video::CursorVisible());
  // Clearing and printing must each hide the cursor on their own, so each pass starts from a fresh
  // display with the cursor showing again.
  for (int first = 0; first < 2; ++first) {
    SCOPED_TRACE(first);
    testsupport::FreshDisplay();
    screen::OpenConsole();
    if (first == 0) {
      screen::ClearScreen();
    } else {
      screen::PrintText("x", PrintEnding::NoEnding);
    }
    EXPECT_FALSE(platform::video::CursorVisible());
  }
}

// After the new line the console stands at (21, 1), which is platform (20, 0). Moving the platform
// cursor away first makes sure that CloseConsole places it and does not just leave it where it
// was. A console column of 81 is shown in the last column, 79 for the platform.
TEST_F(ConsoleTest, CloseConsoleShowsThePlatformCursorAtTheConsoleCursor) {
  screen::SetColor(7, 0);
  screen::MoveCursor(20, 1);
  screen::PrintText("Bye!", PrintEnding::NewLine);
  platform::video::SetCursorPosition(0, 4, 2);  // a direct-video scroll moved it meanwhile
  screen::CloseConsole();
  EXPECT_TRUE(platform::video::CursorVisible());
  EXPECT_EQ(platform::video::GetCursorPosition(0).row, 20);
  EXPECT_EQ(platform::video::GetCursorPosition(0).column, 0);

  screen::MoveCursor(20, 1);
  screen::PrintText(std::string(80, '.'), PrintEnding::NoEnding);  // column 81
  platform::video::SetCursorPosition(0, 0, 0);
  screen::CloseConsole();
  EXPECT_EQ(platform::video::GetCursorPosition(0).row, 19);
  EXPECT_EQ(platform::video::GetCursorPosition(0).column, 79);
}

// --- the two ways of writing give the same cells ----------------------------

TEST_F(ConsoleTest, OnePassAndByteByByteWritesGiveTheSameCells) {
  std::mt19937 generator(4242u);
  for (int round = 0; round < 300; ++round) {
    const int row = 1 + static_cast<int>(generator() % 25);
    const int column = 1 + static_cast<int>(generator() % 80);
    const int16_t foreground = static_cast<int16_t>(generator() % 32);
    const int16_t background = static_cast<int16_t>(generator() % 16);
    const int room = 81 - column;
    // The length stays below the room left, so the text still fits with the bell added. With a
    // text that filled the row exactly, the extra byte would start a new row in one way only. From
    // column 80 the room is 1 and the text is empty.
    const size_t length = generator() % static_cast<unsigned>(room);  // so one byte more still fits
    std::string text;
    // Bytes 32 to 255 hold no control code, so the bell is the only difference between the two
    // ways.
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(32 + generator() % 224);

    std::vector<uint8_t> screens[2];
    for (int way = 0; way < 2; ++way) {
      testsupport::FreshDisplay();
      screen::OpenConsole();
      screen::SetColor(foreground, background);
      screen::MoveCursor(row, column);
      // A bell writes nothing, but sends the text down the byte-by-byte way.
      screen::PrintText(way == 0 ? text : text + "\a", PrintEnding::NoEnding);
      ExpectCursor(row, column + static_cast<int>(length));
      screens[way] = PageZero();
    }
    ASSERT_EQ(screens[0], screens[1]) << "round " << round;
  }
}

// A control code anywhere in a text, at any length, takes it down the
// byte-by-byte way: a cursor-right code there moves on without writing.
TEST_F(ConsoleTest, AControlCodeAtAnyPlaceOfAnyLengthIsActedOn) {
  for (size_t length = 1; length <= 48; ++length) {
    for (size_t place = 0; place < length; ++place) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", code at " << place);
      PutCells(5, 1, std::string(80, '.'), 0x07);
      std::string text(length, 'x');
      text[place] = '\x1C';
      screen::MoveCursor(5, 1);
      screen::PrintText(text, PrintEnding::NoEnding);
      std::string expected(length, 'x');
      expected[place] = '.';
      ASSERT_EQ(RowText(5, 1, static_cast<int>(length) + 1), expected + ".");
      ExpectCursor(5, static_cast<int>(length) + 1);
    }
  }
}

// " 9999999 " covers columns 16 to 24 and " 1E+07 " only 16 to 22, so columns 23 and 24 keep the
// tail of the earlier count. A count that a later one covers only in part must therefore still
// reach the screen.
TEST_F(ConsoleTest, TheProgressRowOfTheListingPass) {
  screen::SetColor(11, 1);
  for (const float count : {1.0f, 2.0f, 10.0f, 9999999.0f, 10000000.0f}) {
    screen::MoveCursor(10, 3);
    screen::SetColor(10, 1);
    screen::PrintText("Reading line ", PrintEnding::NoEnding);
    screen::SetColor(15, 1);
    screen::PrintNumber(count, PrintEnding::NoEnding);
  }
  EXPECT_EQ(RowText(10, 3, 15), "Reading line ");
  EXPECT_EQ(RowText(10, 16, 22), " 1E+07 ");
  EXPECT_EQ(RowText(10, 23, 24), "9 ");  // left over from " 9999999 "
  EXPECT_EQ(testsupport::AttributeAt(10, 3), 0x1A);
  EXPECT_EQ(testsupport::AttributeAt(10, 15), 0x1A);
  EXPECT_EQ(testsupport::AttributeAt(10, 16), 0x1F);
  ExpectCursor(10, 23);
}

// A text printed again over cells that hold it already only moves the
// cursor; a cell or an attribute that differs anywhere makes it a write.
TEST_F(ConsoleTest, AReprintChangesOnlyWhatDiffers) {
  screen::SetColor(10, 1);
  for (size_t length = 1; length <= 40; ++length) {
    const std::string text = std::string("Reading line 0123456789abcdefghijklmnopq").substr(0, length);
    for (size_t place = 0; place < length; ++place) {
      for (const bool attributeDiffers : {false, true}) {
        SCOPED_TRACE(testing::Message() << "length " << length << ", difference at " << place
                                        << (attributeDiffers ? " in the attribute" : " in the character"));
        PutCells(7, 3, text, 0x1A);
        if (attributeDiffers) {
          Cell(7, 3 + static_cast<int>(place))[1] = 0x1B;
        } else {
          Cell(7, 3 + static_cast<int>(place))[0] = '#';
        }
        screen::MoveCursor(7, 3);
        screen::PrintText(text, PrintEnding::NoEnding);
        ASSERT_EQ(RowText(7, 3, 2 + static_cast<int>(length)), text);
        for (int column = 3; column < 3 + static_cast<int>(length); ++column) ASSERT_EQ(AttributeAt(7, column), 0x1A);
        ExpectCursor(7, 3 + static_cast<int>(length));
      }
    }
  }
}

// Cells under a count kept back do not hold what they will show: a text
// that matches them is still written, over the count.
TEST_F(ConsoleTest, AReprintOverAKeptBackCountIsWritten) {
  screen::SetColor(15, 1);
  PutCells(10, 20, " 5 ", 0x1F);
  screen::MoveCursor(10, 20);
  screen::PrintNumber(7.0f, PrintEnding::NoEnding);  // kept back: the cells still hold " 5 "
  screen::MoveCursor(10, 20);
  screen::PrintText(" 5 ", PrintEnding::NoEnding);
  EXPECT_EQ(RowText(10, 20, 22), " 5 ");
  ExpectCursor(10, 23);
}

// --- redirected standard output ------------------------------------------

class RedirectedConsoleTest : public ConsoleTest {
 protected:
  // The base opens the console for the screen first. The flag is changed after that and the
  // console opened again, because changing the flag alone does not redirect a console that is
  // already open.
  void SetUp() override {
    ConsoleTest::SetUp();
    platform::CurrentHost().io.stdoutIsConsole = false;
    screen::OpenConsole();
  }
  void TearDown() override {
    platform::CurrentHost().io.stdoutIsConsole = true;
    ConsoleTest::TearDown();
  }
  static std::string Output() { return testsupport::StdoutText(); }
};

// The string is built with its length, 9, because it holds a zero byte that would otherwise end
// it. That zero is dropped from the output, a line feed and a carriage return each become a CR LF
// pair, and code 7 goes out as a byte without sounding a beep.
TEST_F(RedirectedConsoleTest, TextsGoToStandardOutputWithLineEndsAsCrLf) {
  EXPECT_TRUE(screen::Console().redirected);
  const std::vector<uint8_t> before = PageZero();
  screen::PrintText(std::string("ab\0c\nd\re\a", 9), PrintEnding::NoEnding);
  screen::PrintText("Bye!", PrintEnding::NewLine);
  EXPECT_EQ(Output(), "abc\r\nd\r\ne\aBye!\r\n");
  EXPECT_EQ(PageZero(), before);
  EXPECT_EQ(platform::CurrentHost().display.beeps, 0u);
  EXPECT_EQ(screen::Console().outputColumn, 1);
}

TEST_F(RedirectedConsoleTest, FitCheckAndNextZoneUseTheOutputColumn) {
  screen::PrintText(std::string(78, '.'), PrintEnding::NoEnding);
  EXPECT_EQ(screen::Console().outputColumn, 79);
  screen::PrintText("   Done!", PrintEnding::NewLine);
  screen::PrintText("An error has occured. Error ", PrintEnding::NoEnding);
  screen::PrintNumber(int16_t{53}, PrintEnding::NextZone);
  EXPECT_EQ(screen::Console().outputColumn, 43);
  screen::PrintText(std::string(14, '-'), PrintEnding::NextZone);  // from 57: new line
  screen::PrintText("\tX", PrintEnding::NextZone);                 // tab to 9, X to 10, zone to 15
  screen::PrintNumber(12.5f, PrintEnding::NoEnding);
  EXPECT_EQ(Output(), std::string(78, '.') + "\r\n   Done!\r\n" + "An error has occured. Error  53 " +
                          std::string(10, ' ') + std::string(14, '-') + "\r\n" + "\tX     " + " 12.5 ");
}

// The 300 bytes go out unbroken, and the column count stops at 255 instead of running over. The
// next-zone ending still sees a column past the last zone and ends the line. The "f" stands apart
// because it would be read as a hex digit of the escape.
TEST_F(RedirectedConsoleTest, NoWrapAtColumn80AndTheColumnStopsAt255) {
  screen::PrintText(std::string(300, 'w'), PrintEnding::NoEnding);
  EXPECT_EQ(screen::Console().outputColumn, 255);
  screen::PrintText("", PrintEnding::NextZone);
  EXPECT_EQ(Output(), std::string(300, 'w') + "\r\n");
  screen::PrintText("\x0B" "v\x0C" "f", PrintEnding::NoEnding);  // 11 and 12 restart the column
  EXPECT_EQ(screen::Console().outputColumn, 2);
}

// Only printed text is redirected. Clearing, colours and cursor moves work on the screen and send
// nothing to the output, and the print leaves both the cells and the cursor at (20, 5), where
// CloseConsole then puts the platform cursor.
TEST_F(RedirectedConsoleTest, ColoursCursorAndClearingStillActOnTheScreen) {
  FillRowsWithTheirNumbers();
  screen::SetColor(15, 1);
  screen::ClearScreen();
  EXPECT_EQ(RowText(13), std::string(80, ' '));
  EXPECT_EQ(testsupport::AttributeAt(13, 13), 0x1F);
  screen::MoveCursor(20, 5);
  screen::PrintText("Bye!", PrintEnding::NewLine);
  EXPECT_EQ(screen::Console().cursorRow, 20);
  EXPECT_EQ(screen::Console().cursorColumn, 5);
  EXPECT_EQ(RowText(20, 5, 8), "    ");
  screen::CloseConsole();
  EXPECT_EQ(platform::video::GetCursorPosition(0).row, 19);
  EXPECT_EQ(platform::video::GetCursorPosition(0).column, 4);
  EXPECT_EQ(Output(), "Bye!\r\n");
}

}  // namespace
