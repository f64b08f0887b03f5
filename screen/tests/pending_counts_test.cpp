// Whole counts kept back from display memory until someone looks: every
// script leaves the cells, the console state and the platform cursor as it
// does on a display that takes every write at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/video/video.h"
#include "screen/console.h"
#include "screen/direct_video.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"

namespace {

namespace video = platform::video;
using testsupport::RowText;

// A fresh host whose standard output is the console, and the console opened on it.
void OpenOnFreshHost(bool keepsWritesPending) {
  // Renew comes first because the two flags belong to the host it leaves current, and the console
  // is opened last so that it starts with both flags set.
  testsupport::CurrentTestHost().Renew();
  platform::CurrentHost().io.stdoutIsConsole = true;
  platform::CurrentHost().display.keepsWritesPending = keepsWritesPending;
  screen::OpenConsole();
}

// Looks only at the host's pointer and reads no display memory, so asking does not itself bring
// the kept-back cells out.
bool WritesPending() { return platform::CurrentHost().display.pendingWriter != nullptr; }

// NoEnding is needed here: a number printed with an ending goes to the screen at once and would
// not exercise the kept-back path.
void PrintCountAt(int row, int column, float count) {
  screen::MoveCursor(static_cast<int16_t>(row), static_cast<int16_t>(column));
  screen::PrintNumber(count, PrintEnding::NoEnding);
}

struct Outcome {
  std::vector<uint8_t> memory;
  screen::ConsoleState console;
  video::CursorPosition platformCursor;
};

Outcome Observe() {
  // Braced initializers run left to right, so display memory is read first, and the console state
  // and platform cursor are taken after that read.
  Outcome outcome{std::vector<uint8_t>(video::Memory(), video::Memory() + video::kMemoryBytes), screen::Console(),
                  video::GetCursorPosition(0)};
  return outcome;
}

bool operator==(const Outcome& left, const Outcome& right) {
  // The console state is compared as raw bytes, so a field added to it is covered without a change
  // here.
  return left.memory == right.memory && std::memcmp(&left.console, &right.console, sizeof left.console) == 0 &&
         left.platformCursor.row == right.platformCursor.row &&
         left.platformCursor.column == right.platformCursor.column;
}

struct ScriptCase {
  const char* name;
  // A plain function pointer, so the scripts are lambdas without captures and carry nothing from
  // the first run into the second.
  void (*script)();
  int row;  // the row whose columns from..to must read `shown` afterwards
  // Both ends are included and columns count from 1: 16 to 20 reads five characters.
  int from, to;
  const char* shown;
};

// GoogleTest finds this by its name and argument types and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class PendingCountScript : public ::testing::TestWithParam<ScriptCase> {};

// Runs the script twice, first with writes made at once as the model, then with counts kept back.
// The row is checked against fixed text in both runs, because a mistake common to both would pass
// the comparison alone.
TEST_P(PendingCountScript, LeavesTheScreenAsWritesMadeAtOnceDo) {
  const ScriptCase& c = GetParam();
  OpenOnFreshHost(false);
  c.script();
  const Outcome atOnce = Observe();
  EXPECT_EQ(RowText(c.row, c.from, c.to), c.shown);

  OpenOnFreshHost(true);
  c.script();
  const Outcome keptBack = Observe();
  EXPECT_EQ(RowText(c.row, c.from, c.to), c.shown);
  EXPECT_TRUE(keptBack == atOnce) << testsupport::ScreenText();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PendingCountScript,
    ::testing::Values(
        ScriptCase{"ShorterOverLonger",
                   [] {
                     // " 100 " fills columns 16 to 20 and " 9 " then covers 16 to 18, so the last
                     // 0 stays at column 19.
                     PrintCountAt(10, 16, 100.0f);
                     PrintCountAt(10, 16, 9.0f);
                   },
                   10, 16, 20, " 9 0 "},
        ScriptCase{"LongerOverShorter",
                   [] {
                     PrintCountAt(10, 16, 9.0f);
                     PrintCountAt(10, 16, 100.0f);
                   },
                   10, 16, 20, " 100 "},
        ScriptCase{"CountOverPartOfAnother",
                   [] {
                     // " 12345 " fills columns 10 to 16. " 77 " starts at 14 with its blank, over
                     // the 4, so 123 remains in front.
                     PrintCountAt(4, 10, 12345.0f);
                     PrintCountAt(4, 14, 77.0f);
                   },
                   4, 10, 17, " 123 77 "},
        ScriptCase{"CountCoveringAnotherFromAnEarlierCell",
                   [] {
                     // The later count starts at a lower column, so writing kept-back counts in
                     // column order instead of print order would leave the 5 on top.
                     PrintCountAt(4, 12, 5.0f);
                     PrintCountAt(4, 10, -12345.0f);
                   },
                   4, 10, 16, "-12345 "},
        ScriptCase{"TextOverPartOfACount",
                   [] {
                     PrintCountAt(5, 10, 12345.0f);
                     screen::MoveCursor(5, 12);
                     screen::PrintText("ab", PrintEnding::NoEnding);
                   },
                   5, 10, 16, " 1ab45 "},
        ScriptCase{"ControlCodesOverACount",
                   [] {
                     PrintCountAt(3, 5, 1234567.0f);
                     screen::MoveCursor(3, 6);
                     screen::PrintText("\tX\x1dY", PrintEnding::NoEnding);  // tab to column 9, X, back, Y over X
                   },
                   3, 5, 13, "    Y567 "},
        ScriptCase{"NextZoneBlanksOverACount",
                   [] {
                     PrintCountAt(2, 1, 4242.0f);
                     screen::MoveCursor(2, 2);
                     screen::PrintText("", PrintEnding::NextZone);
                   },
                   2, 1, 7, "       "},
        ScriptCase{"NumbersPrintedAtOnceOverCounts",
                   [] {
                     // " 12.5 " covers columns 3 to 8 of " 1111111 ", which leaves a single 1 at
                     // column 2. Further on, " 7 " over " 2222 " leaves its last 2 at column 24.
                     PrintCountAt(6, 1, 1111111.0f);
                     PrintCountAt(6, 3, 12.5f);  // not whole
                     PrintCountAt(6, 20, 2222.0f);
                     screen::MoveCursor(6, 21);
                     screen::PrintNumber(int16_t{7}, PrintEnding::NoEnding);
                     PrintCountAt(6, 30, 3.0f);
                     screen::MoveCursor(6, 30);
                     screen::PrintNumber(4.0f, PrintEnding::NewLine);  // an ending: printed at once
                   },
                   6, 1, 34, " 1 12.5              7 2      4   "},
        ScriptCase{"MoreCountsThanTheTableHolds",
                   [] {
                     // The six counts stand ten columns apart, so none overlaps another and each
                     // has to be remembered separately; the 70 then replaces the first of them.
                     for (int i = 0; i < 6; ++i) PrintCountAt(8, 1 + 10 * i, static_cast<float>(i + 1));
                     PrintCountAt(8, 1, 70.0f);
                   },
                   8, 1, 54, " 70        2         3         4         5         6  "},
        ScriptCase{"NewLineOnRow24ScrollsTheCounts",
                   [] {
                     // The scroll moves the 31 from row 24 to row 23, where the 30 was. A count
                     // written after the scroll at its old row would be in the wrong place.
                     PrintCountAt(24, 1, 31.0f);
                     PrintCountAt(23, 1, 30.0f);
                     screen::MoveCursor(24, 70);
                     screen::PrintText("end", PrintEnding::NewLine);
                   },
                   23, 1, 4, " 31 "},
        ScriptCase{"ClearScreenWithCountsPending",
                   [] {
                     // The 6 puts its leading blank at column 2, where the 5 stood, so the row
                     // text alone could hide a 5 written too late. The comparison of whole memory
                     // also covers the colour left at column 1.
                     PrintCountAt(12, 1, 5.0f);
                     screen::SetColor(14, 4);
                     screen::ClearScreen();
                     PrintCountAt(12, 2, 6.0f);
                   },
                   12, 1, 4, "  6 "},
        ScriptCase{"DirectVideoOverCounts",
                   [] {
                     screen::SetColor(15, 1);
                     PrintCountAt(10, 16, 88.0f);
                     PrintCountAt(10, 55, 99.0f);
                     // The direct write lands on the first 8 of " 88 ", so the count has to be in
                     // memory before it or it would cover the Q.
                     screen::WriteAt("Q", 10, 17, 0x4F, 0, 1);
                     PrintCountAt(11, 16, 77.0f);
                     // Changes only the attributes of cells that a count has just claimed: the 77
                     // must stay readable in the new colours.
                     screen::FillAttributes(11, 16, 11, 18, 0x2E, 0, 1);
                     PrintCountAt(12, 3, 66.0f);
                     screen::ScrollRegionUp(11, 3, 12, 77, 1);  // reads the corner cell's attribute first
                   },
                   10, 16, 19, " Q8 "},
        ScriptCase{"ACountThatDoesNotFitTheRowStartsTheNext",
                   [] {
                     // Seven cells do not fit into columns 77 to 80, so the number moves to row 8;
                     // the second count, at 75 to 77, still fits on row 7.
                     PrintCountAt(7, 77, 12345.0f);
                     PrintCountAt(7, 75, 1.0f);
                   },
                   8, 1, 7, " 12345 "},
        ScriptCase{"ACountFromColumn81",
                   [] {
                     // Printing in column 80 leaves the cursor past the row's end, so the next
                     // number has to start on row 10.
                     screen::MoveCursor(9, 80);
                     screen::PrintText("#", PrintEnding::NoEnding);
                     screen::PrintNumber(5.0f, PrintEnding::NoEnding);
                   },
                   10, 1, 3, " 5 "}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

class PendingCountTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenOnFreshHost(true); }
};

TEST_F(PendingCountTest, DisplayMemoryReadRightAfterACountHoldsItsCells) {
  screen::SetColor(15, 1);
  PrintCountAt(10, 16, 1234.0f);
  ASSERT_TRUE(WritesPending());
  // Nine rows of 80 cells plus 16, two bytes a cell, is the character at row 10, column 17, where
  // the 1 will stand. Column 16 would prove nothing, being blank either way.
  EXPECT_EQ(video::MemoryLeavingPendingWrites()[video::kColourOffset + (9 * 80 + 16) * 2], ' ') << "kept back";

  EXPECT_EQ(RowText(10, 16, 21), " 1234 ");
  // 0x1F is background 1 in the high four bits and foreground 15 in the low four.
  for (int column = 16; column <= 21; ++column) EXPECT_EQ(testsupport::AttributeAt(10, column), 0x1F);
  EXPECT_FALSE(WritesPending());
  // Six cells from column 16 put the console's cursor at 22, counted from 1; the platform's counts
  // from 0 and says 21.
  EXPECT_EQ(screen::Console().cursorColumn, 22);
  EXPECT_EQ(video::GetCursorPosition(0).column, 21);
}

TEST_F(PendingCountTest, OnlyAWholeCountOnTheScreenThatFitsTheRowIsKeptBack) {
  PrintCountAt(7, 77, 12345.0f);  // 7 cells, 4 left
  EXPECT_FALSE(WritesPending());
  PrintCountAt(7, 74, 12345.0f);  // 7 cells, 7 left
  EXPECT_TRUE(WritesPending());
  // Empties the pending state first, so that the next check speaks of the 0.25 and not of the
  // count before it.
  video::CompletePendingWrites();
  PrintCountAt(7, 1, 0.25f);
  EXPECT_FALSE(WritesPending());

  testsupport::CurrentTestHost().host().io.stdoutIsConsole = false;
  // The console is opened again so that it takes up the changed flag; the number then goes to
  // standard output as text.
  screen::OpenConsole();
  PrintCountAt(7, 1, 3.0f);
  EXPECT_FALSE(WritesPending());
  EXPECT_EQ(testsupport::StdoutText(), " 3 ");
}

TEST_F(PendingCountTest, CountsLeftFromTheLastHostNeverReachTheNextOne) {
  platform::Host& first = platform::CurrentHost();
  PrintCountAt(10, 16, 12345.0f);
  {
    // This host is current until the block ends, while the first host's count is still pending.
    // Had that count reached this display, digits would show after the 9.
    testsupport::ScopedHost second;
    second.host().io.stdoutIsConsole = true;
    PrintCountAt(10, 16, 9.0f);  // over part of the count left on the first host
    EXPECT_EQ(RowText(10, 16, 22), " 9     ");
  }
  EXPECT_EQ(&platform::CurrentHost(), &first);
  // Reading the row on the first host brings its count out there, untouched by the 9 printed at
  // the same place on the other.
  EXPECT_EQ(RowText(10, 16, 22), " 12345 ") << "the first host keeps its count";

  PrintCountAt(11, 16, 12345.0f);
  // The old count has nowhere to go now. Written to the new display, it would make the row read "
  // 9 345 " after the next print.
  testsupport::FreshDisplay();  // the count's display is gone
  PrintCountAt(11, 16, 9.0f);
  EXPECT_EQ(RowText(11, 16, 22), " 9     ");
}

TEST_F(PendingCountTest, OpeningTheConsoleLeavesNoCountPending) {
  PrintCountAt(3, 3, 42.0f);
  screen::OpenConsole();
  EXPECT_FALSE(WritesPending());
  // The count was written out, not dropped, when the console was opened again.
  EXPECT_EQ(RowText(3, 3, 6), " 42 ");
}

}  // namespace
