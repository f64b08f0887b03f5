// End to end in a real terminal (tmux, 80x25): the built program without an
// argument shows its credits and usage and gives the terminal back; and the
// harness itself, checked against a plain shell command.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "tests/support/program_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::ProgramPath;
using testsupport::TerminalScreen;
using testsupport::TmuxSession;

constexpr int kWhite = 15;
constexpr int kBlack = 0;

// Row `row0` holds `text` from `column0` on, white on black, blanks in white
// on black before it, and nothing but blanks after it.
void ExpectWhiteOnBlackLine(const TerminalScreen& screen, int row0, int column0, const std::string& text) {
  SCOPED_TRACE(testing::Message() << "row " << row0 + 1 << "\n" << screen.Text());
  EXPECT_EQ(screen.RowText(row0, 0, column0 - 1), std::string(static_cast<size_t>(column0), ' '));
  EXPECT_EQ(screen.RowText(row0, column0, column0 + static_cast<int>(text.size()) - 1), text);
  EXPECT_EQ(screen.RowText(row0, column0 + static_cast<int>(text.size())),
            std::string(80 - column0 - text.size(), ' '));
  for (int column = 0; column < column0 + static_cast<int>(text.size()); ++column) {
    const auto& cell = screen.cells[static_cast<size_t>(row0)][static_cast<size_t>(column)];
    ASSERT_EQ(cell.foreground, kWhite) << "column " << column + 1;
    ASSERT_EQ(cell.background, kBlack) << "column " << column + 1;
    ASSERT_FALSE(cell.blink);
  }
}

TEST(UsageInTerminal, NoArgumentShowsCreditsAndUsageAndEndsWithStatus2) {
  SKIP_WITHOUT_TMUX();
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  testsupport::TempDir directory;
  TmuxSession session({ProgramPath()}, directory.path());
  ASSERT_TRUE(session.started());
  const std::optional<int> status = session.WaitForExit();
  ASSERT_TRUE(status.has_value()) << session.Capture().Text();
  EXPECT_EQ(*status, 2);

  const TerminalScreen screen = session.Capture();
  ExpectWhiteOnBlackLine(screen, 11, 18, "Strips the uploader lines from file listings.");
  ExpectWhiteOnBlackLine(screen, 12, 26, "(555)-010-0142 (555)010-0143");
  ExpectWhiteOnBlackLine(screen, 13, 0, "Invalid command line parameter");
  ExpectWhiteOnBlackLine(screen, 14, 0, "Example: DRAVELT C:\\PCB\\GEN\\DIR20");
  ExpectWhiteOnBlackLine(screen, 15, 0, "Example: DRAVELT @FILENAME");
  // Standard error's lines below the picture, where the prompt would have gone.
  const std::string noName = "dravelt: no listing named";
  const std::string tryHelp = "Try 'dravelt --help'.";
  EXPECT_EQ(screen.RowText(16), noName + std::string(80 - noName.size(), ' '));
  EXPECT_EQ(screen.RowText(17), tryHelp + std::string(80 - tryHelp.size(), ' '));
  for (const int row : {0, 5, 10, 18, 19, 24}) {
    EXPECT_EQ(screen.RowText(row), std::string(80, ' ')) << "row " << row + 1 << "\n" << screen.Text();
  }
  EXPECT_EQ(screen.cells[0][0].background, kBlack) << "the cleared screen is black";
  EXPECT_TRUE(screen.cursorVisible) << screen.Text();
  EXPECT_EQ(screen.cursorRow, 18) << screen.Text();
  EXPECT_EQ(screen.cursorColumn, 0) << screen.Text();
}

// SIGTERM in the middle of a run: the handler gives the terminal back. The
// program must still be running when the signal comes: a long listing keeps
// it busy. Needs the program's cleanup of a listing (main job).
TEST(InterruptInTerminal, SigtermRestoresTheTerminalAndEndsWith143) {
  SKIP_WITHOUT_TMUX();
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  testsupport::TempDir directory;
  std::string listing;
  for (int line = 0; line < 1000000; ++line) {
    listing += line % 3 == 0 ? "FILE.ZIP  Uploaded by: Someone\r\n" : "FILE.ZIP  12345  A file of the listing\r\n";
  }
  testsupport::WriteFileBytes(directory.File("DIR20"), listing);
  TmuxSession session({ProgramPath(), "DIR20"}, directory.path(), {25, 80, true, false, "AFTER"});
  ASSERT_TRUE(session.started());
  const int pid = session.ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(session.WaitForText("Reading line")) << session.Capture().Text();
  ::kill(pid, SIGTERM);
  const std::optional<int> status = session.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 128 + SIGTERM) << "the run ended before the signal? " << session.Capture().Text();

  const TerminalScreen screen = session.Capture();
  SCOPED_TRACE(screen.Text());
  EXPECT_TRUE(screen.cursorVisible);
  // Below the picture, whose lowest row is the second credit line (13):
  // the shell writes on row 14.
  EXPECT_EQ(screen.cursorRow, 13);
  EXPECT_EQ(screen.RowText(13, 0, 4), "AFTER");
  EXPECT_EQ(screen.cells[13][0].foreground, testsupport::kDefaultColour) << "attributes reset";
  EXPECT_EQ(screen.cells[13][0].background, testsupport::kDefaultColour) << "attributes reset";
  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("DIR20.BAK")), listing) << "the backup keeps the listing";
}

// ---- the harness itself, on a shell command -----------------------------

TEST(TmuxHarness, ExitStatusGlyphsColoursAndCursor) {
  SKIP_WITHOUT_TMUX();
  testsupport::TempDir directory;
  const std::string script =
      "printf '\\033[2J\\033[1;1H\\033[0;97;44mAB\\033[0;31;47;5mc\\033[3;78H\\033[0;38;2;255;255;85;48;2;170;0;0m"
      "\\342\\225\\224\\342\\225\\220\\342\\230\\272\\033[0m\\033[5;10H\\033[?25h'; pwd > where; exit 7";
  TmuxSession session({"sh", "-c", script}, directory.path());
  ASSERT_TRUE(session.started());
  const std::optional<int> status = session.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 7);
  const TerminalScreen screen = session.Capture();
  SCOPED_TRACE(screen.Text());
  ASSERT_EQ(screen.cells.size(), 25u);
  ASSERT_EQ(screen.cells[0].size(), 80u);
  EXPECT_EQ(screen.RowText(0, 0, 2), "ABc");
  EXPECT_EQ(screen.cells[0][0].foreground, 15);
  EXPECT_EQ(screen.cells[0][0].background, 1);
  EXPECT_FALSE(screen.cells[0][1].blink);
  EXPECT_EQ(screen.cells[0][2].foreground, 4);
  EXPECT_EQ(screen.cells[0][2].background, 7);
  EXPECT_TRUE(screen.cells[0][2].blink);
  EXPECT_EQ(screen.cells[0][3].foreground, testsupport::kDefaultColour);
  EXPECT_EQ(screen.RowText(2, 77), "╔═☺");
  EXPECT_EQ(screen.cells[2][79].foreground, 14);
  EXPECT_EQ(screen.cells[2][79].background, 4);
  EXPECT_EQ(screen.cursorRow, 4);
  EXPECT_EQ(screen.cursorColumn, 9);
  EXPECT_TRUE(screen.cursorVisible);
  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("where")), directory.path() + "\n");
}

TEST(TmuxHarness, HiddenCursorAndSignalledProgram) {
  SKIP_WITHOUT_TMUX();
  testsupport::TempDir directory;
  TmuxSession session({"sh", "-c", "printf '\\033[?25lready'; exec sleep 30"}, directory.path());
  ASSERT_TRUE(session.started());
  const int pid = session.ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(session.WaitForText("ready"));
  EXPECT_FALSE(session.Capture().cursorVisible);
  ::kill(pid, SIGTERM);
  const std::optional<int> status = session.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 128 + SIGTERM) << "the shell reports a signalled program as 128 + signal";
}

}  // namespace
