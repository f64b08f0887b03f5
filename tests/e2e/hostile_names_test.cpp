// End to end: names that try to reach where they should not. A listing name
// holding an escape sequence or a bell reaches the terminal only as glyphs
// and is refused by the channel opens (64); list-file items are used as
// file names only, never handed to a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/redirected_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::ProgramPath;
using testsupport::TerminalScreen;
using testsupport::TmuxSession;

constexpr int kLightGrey = 7, kBlack = 0, kLightCyan = 11, kBlue = 1;

// Screen rows and columns 1-based, as the program counts them.
std::string Text(const TerminalScreen& screen, int row, int fromColumn, int toColumn) {
  return screen.RowText(row - 1, fromColumn - 1, toColumn - 1);
}

const testsupport::TerminalCell& CellAt(const TerminalScreen& screen, int row, int column) {
  return screen.cells[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
}

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set"; }

  // Runs the program (no shell in between) with standard output going to a
  // file; gives the exit status.
  int RunRedirected(const std::vector<std::string>& arguments, std::string& output) {
    const testsupport::FinishedRun run = testsupport::RunRedirected(ProgramPath(), dir_.path(), arguments);
    output = run.output;
    return run.status;
  }

  TerminalScreen RunInTerminal(const std::string& argument, int& status) {
    TmuxSession session({ProgramPath(), argument}, dir_.path());
    EXPECT_TRUE(session.started());
    status = session.WaitForExit().value_or(-1);
    return session.Capture();
  }

  testsupport::TempDir dir_;
};

struct TerminalCase {
  const char* what;
  std::string name;   // on disk and on the command line (no a-z: the command tail is upper-cased)
  std::string shown;  // the name as the terminal shows it
};

// The name is shown as the display's glyphs (ESC is the left arrow), a bell
// rings instead of showing, and nothing of it drives the terminal: the
// frame, the credits and the error line stand where they belong.
TEST_F(HostileNames, NameWithEscapeSequenceOrBellShowsAsGlyphsAndIsRefusedWith64) {
  if (!testsupport::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed; end-to-end terminal tests skipped";
  const TerminalCase cases[] = {
      {"clear screen", "A\x1b[2JB", "A←[2JB"},
      {"cursor home and erase line", "\x1b[H\x1b[2KX", "←[H←[2KX"},
      {"bell", "A\aB", "AB"},
  };
  for (const TerminalCase& entry : cases) {
    SCOPED_TRACE(entry.what);
    testsupport::WriteFileBytes(dir_.File(entry.name), "kept line\r\nUploaded by: someone\r\n");
    int status = -1;
    const TerminalScreen screen = RunInTerminal(entry.name, status);
    SCOPED_TRACE(screen.Text());
    EXPECT_EQ(status, 1);
    // The window's frame and the credits are intact: no clear, no cursor jump.
    EXPECT_EQ(Text(screen, 4, 1, 2), "╔[");
    EXPECT_EQ(Text(screen, 11, 79, 79), "╝");
    EXPECT_EQ(Text(screen, 12, 19, 63), "Strips the uploader lines from file listings.");
    // Standard error's line below the picture shows the name's control
    // bytes as "?": it drives the terminal no more than the picture does.
    std::string reported = entry.name;
    for (char& byte : reported) {
      if (static_cast<unsigned char>(byte) < 0x20) byte = '?';
    }
    const std::string line = "dravelt: " + reported + ": bad file name (error 64)";
    EXPECT_EQ(Text(screen, 14, 1, 80), line + std::string(80 - line.size(), ' '));
    for (int row = 15; row <= 25; ++row) EXPECT_EQ(Text(screen, row, 1, 80), std::string(80, ' ')) << "row " << row;
    // The backup line with the name as glyphs, and right after its full
    // stops the trap's message: the name is refused before anything is made.
    const std::string backupLine = "Backing up " + entry.shown + "......";
    const std::string message = "An error has occured. Error  64";
    EXPECT_EQ(screen.RowText(9, 2).rfind(backupLine + message, 0), 0u) << backupLine;
    EXPECT_EQ(CellAt(screen, 10, 3).foreground, kLightCyan);
    EXPECT_EQ(CellAt(screen, 10, 3).background, kBlue);
    // One cell for every byte of the name.
    const int messageColumn = 3 + static_cast<int>(("Backing up ......" + entry.name).size());
    EXPECT_EQ(CellAt(screen, 10, messageColumn).foreground, kLightGrey);
    EXPECT_EQ(CellAt(screen, 10, messageColumn).background, kBlack);
    EXPECT_EQ(Text(screen, 11, 1, 1), "╚") << "the bottom border is whole";
    EXPECT_TRUE(screen.cursorVisible);
    // The listing is never opened, and no backup is left of it.
    EXPECT_EQ(testsupport::ReadFileBytes(dir_.File(entry.name)), "kept line\r\nUploaded by: someone\r\n");
    EXPECT_FALSE(testsupport::FileExists(dir_.File(entry.name + ".BAK")));
  }
}

// Items that a shell would run are only ever names of files: each is found
// literally on disk, backed up and cleaned, and nothing they spell happens.
TEST_F(HostileNames, ListFileItemsAreFileNamesNeverShellCommands) {
  const std::vector<std::string> items = {"$(touch PWNED)", ";rm -rf x", "`touch PWNED`", "|touch PWNED",
                                          "&& touch PWNED", "$HOME", "x; touch PWNED"};
  std::string list;
  for (const std::string& item : items) {
    testsupport::WriteFileBytes(dir_.File(item), "kept\r\nUploaded by: me\r\n");
    list += item + "\r\n";
  }
  testsupport::WriteFileBytes(dir_.File("LIST"), list);
  ASSERT_EQ(::mkdir(dir_.File("x").c_str(), 0755), 0);
  testsupport::WriteFileBytes(dir_.File("x/precious"), "still here");

  std::string output;
  EXPECT_EQ(RunRedirected({"@LIST"}, output), 0) << output;

  for (const std::string& item : items) {
    SCOPED_TRACE(item);
    EXPECT_NE(output.find("Backing up " + item + "......   Done!"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFileBytes(dir_.File(item)), "kept\r\n");
    EXPECT_EQ(testsupport::ReadFileBytes(dir_.File(item + ".BAK")), "kept\r\nUploaded by: me\r\n");
  }
  EXPECT_FALSE(testsupport::FileExists(dir_.File("PWNED")));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("pwned")));
  EXPECT_EQ(testsupport::ReadFileBytes(dir_.File("x/precious")), "still here");
}

}  // namespace
