/*
 * Checks the title screen cell by cell, then the window title and the centring rule. SetUp fills
 * the colour screen with junk and opens the console, so blank cells prove that the screen was
 * cleared. The tests call ShowTitle or CenterLine and read back the characters, the attributes and
 * the console's cursor.
 */
#include <gtest/gtest.h>

#include <string>

#include "cleanup/state.h"
#include "cleanup/title.h"
#include "platform/process/process.h"
#include "platform/video/video.h"
#include "screen/console.h"
#include "tests/support/screen_dump.h"
#include "tests/support/scoped_host.h"

namespace {

class TitleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leave junk on the screen: the title screen must clear all of it.
    for (uint32_t offset = platform::video::kColourOffset; offset < platform::video::kColourOffset + 4000; ++offset) {
      // A screen of 80 by 25 cells takes 4000 bytes, a character and an attribute for each cell,
      // so both become 0x41.
      platform::video::Memory()[offset] = 0x41;
    }
    platform::CurrentHost().io.stdoutIsConsole = true;
    screen::OpenConsole();
  }
};

TEST_F(TitleTest, ScreenHoldsOnlyTheTwoCentredCreditLines) {
  cleanup::ShowTitle();
  const std::string credit = "Strips the uploader lines from file listings.";
  const std::string numbers = "(555)-010-0142 (555)010-0143";
  for (int row = 1; row <= 25; ++row) {
    std::string expected(80, ' ');
    if (row == 12) expected.replace(18, credit.size(), credit);
    if (row == 13) expected.replace(26, numbers.size(), numbers);
    EXPECT_EQ(testsupport::RowText(row), expected) << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      // ASSERT stops at the first wrong cell, where EXPECT could report up to 2000.
      ASSERT_EQ(testsupport::AttributeAt(row, column), 0x0F) << row << "," << column;
    }
  }
  EXPECT_EQ(screen::Console().cursorRow, 14);
  EXPECT_EQ(screen::Console().cursorColumn, 1);
  EXPECT_EQ(screen::Console().attribute, 0x0F);
}

TEST_F(TitleTest, WindowTitleQuotesTheMarker) {
  cleanup::ShowTitle();
  EXPECT_EQ(cleanup::WindowTitle, "\"Uploaded by:\" Pellacor Ver 1.0");
  // Two quotes, the 12 characters of the marker and the 17 after it make 31, which puts the
  // closing quote at index 13.
  ASSERT_EQ(cleanup::WindowTitle.size(), 31u);
  EXPECT_EQ(cleanup::WindowTitle[0], 34);
  EXPECT_EQ(cleanup::WindowTitle[13], 34);
  EXPECT_EQ(cleanup::WindowTitle[14], ' ');
}

TEST_F(TitleTest, CenterLineRoundsHalvesToEven) {
  const struct {
    size_t length;
    // Length 45 leaves 17.5, which goes up to 18, but 47 leaves 16.5, which goes down to 16: a
    // half goes to the even neighbour.
    int blanks;
  } cases[] = {{45, 18}, {47, 16}, {49, 16}, {28, 26}, {80, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    screen::MoveCursor(3, 1);
    cleanup::CenterLine(std::string(c.length, 'x'));
    const std::string row = testsupport::RowText(3);
    EXPECT_EQ(row.find('x'), static_cast<size_t>(c.blanks));
    // A text of 80 characters fills the row, and the line ending must still move down one row
    // only.
    EXPECT_EQ(screen::Console().cursorRow, 4);
    EXPECT_EQ(screen::Console().cursorColumn, 1);
  }
}

}  // namespace
