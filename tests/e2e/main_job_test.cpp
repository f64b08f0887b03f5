// End to end: the built program cleans copies of the bundled example
// listings in a real 80x25 terminal (tmux), and with its standard output
// redirected to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/redirected_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::TerminalScreen;
using testsupport::TmuxSession;

// Checks the program's main job on fresh copies of the example listings, both by what it shows and
// by what it leaves on disk. The fixture stamps each copy with a fixed time and remembers its
// bytes; a test then runs the program either in a terminal, whose screen is compared cell by cell
// for text and colour, or with output sent to a file, compared byte for byte. Successful runs
// finish by comparing each listing with a version cleaned independently here, and its backup with
// the remembered bytes. The numbers below are the terminal's colour indexes.
constexpr int kBlack = 0, kBlue = 1, kLightGrey = 7, kLightGreen = 10, kLightCyan = 11, kYellow = 14, kWhite = 15;
constexpr long kStampSeconds = 1'234'567'890;
// Not a whole number of seconds, so a backup whose time was cut to seconds or microseconds fails
// the comparison.
constexpr long kStampNanoseconds = 987'654'321;

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A scratch folder holding copies of the bundled examples, each with a known
// modification time.
class ExampleListings : public ::testing::Test {
 protected:
  // Fills original_, which Cleaned and ExpectCleanedWithBackup look up by name; a file a test
  // writes itself, such as TINY, has no entry there.
  void SetUp() override {
    ASSERT_FALSE(EnvironmentValue("DRAVELT_BINARY").empty()) << "DRAVELT_BINARY is not set";
    const std::filesystem::path examples = DRAVELT_EXAMPLES_DIR;
    for (const char* name : {"DIR20", "DIR21", "LISTINGS"}) {
      std::filesystem::copy_file(examples / name, dir_.File(name));
      original_[name] = testsupport::ReadFileBytes(dir_.File(name));
      // Access time first, then modification time, as utimensat expects. The stamp comes after the
      // copy, which would set a time of its own.
      const struct timespec times[2] = {{kStampSeconds, kStampNanoseconds}, {kStampSeconds, kStampNanoseconds}};
      ASSERT_EQ(::utimensat(AT_FDCWD, dir_.File(name).c_str(), times, 0), 0);
    }
  }

  // The listing as it was, without its uploader lines (the examples end
  // every line with CR LF).
  std::string Cleaned(const std::string& name) {
    const std::string& text = original_[name];
    std::string kept;
    for (size_t start = 0; start < text.size();) {
      // Steps past the CR LF, so each line carries its own ending and the kept lines can simply be
      // joined.
      const size_t end = text.find("\r\n", start) + 2;
      const std::string line = text.substr(start, end - start);
      if (line.find("Uploaded by:") == std::string::npos) kept += line;
      start = end;
    }
    return kept;
  }

  // The backup must hold the original bytes and also the listing's original modification time, to
  // the nanosecond.
  void ExpectCleanedWithBackup(const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testsupport::ReadFileBytes(dir_.File(name)), Cleaned(name));
    EXPECT_EQ(testsupport::ReadFileBytes(dir_.File(name + ".BAK")), original_[name]);
    struct stat info {};
    ASSERT_EQ(::stat(dir_.File(name + ".BAK").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, kStampSeconds);
    EXPECT_EQ(info.st_mtim.tv_nsec, kStampNanoseconds);
  }

  // Runs the program with standard output going to a file; gives the status.
  int RunRedirected(const std::vector<std::string>& arguments, std::string& output) {
    // The qualified name is needed: inside the class, the plain one means this member. Standard
    // error is not handed on to the caller.
    const testsupport::FinishedRun run = testsupport::RunRedirected(EnvironmentValue("DRAVELT_BINARY"), dir_.path(), arguments);
    output = run.output;
    return run.status;
  }

  TerminalScreen RunInTerminal(const std::vector<std::string>& arguments, int& status) {
    std::vector<std::string> argv{EnvironmentValue("DRAVELT_BINARY")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TmuxSession session(argv, dir_.path());
    EXPECT_TRUE(session.started());
    const std::optional<int> exit = session.WaitForExit();
    // -1 stands for a program that did not end in the time WaitForExit allows, so a test expecting
    // 0 fails.
    status = exit.value_or(-1);
    // Taken after the exit, so the screen is the final one, including where the cursor was left.
    return session.Capture();
  }

  testsupport::TempDir dir_;
  std::map<std::string, std::string> original_;
};

// Both column ends are included. The assertions stop at the first wrong cell, which keeps one
// wrong colour from reporting a whole row; the calling test carries on.
void ExpectColours(const TerminalScreen& screen, int row, int fromColumn, int toColumn, int foreground,
                   int background) {
  for (int column = fromColumn; column <= toColumn; ++column) {
    const auto& cell = screen.cells[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
    ASSERT_EQ(cell.foreground, foreground) << "row " << row << " column " << column;
    ASSERT_EQ(cell.background, background) << "row " << row << " column " << column;
  }
}

// Screen rows and columns are 1-based below, as the program counts them.
std::string Text(const TerminalScreen& screen, int row, int fromColumn, int toColumn) {
  // Converts to the 0-based positions RowText takes; cursorRow and cursorColumn are compared in
  // 0-based form without this step.
  return screen.RowText(row - 1, fromColumn - 1, toColumn - 1);
}

// The window spans rows 4 to 11 and columns 1 to 79. In the top row the 31 characters of the title
// fill columns 3 to 33, between yellow brackets at 2 and 34, then 44 bars lead to the corner at
// 79.
void ExpectWindowFrame(const TerminalScreen& screen) {
  EXPECT_EQ(Text(screen, 4, 1, 34), "╔[\"Uploaded by:\" Pellacor Ver 1.0]");
  EXPECT_EQ(Text(screen, 4, 35, 79), std::string() + [] {
    std::string line;
    // Each bar is several bytes in UTF-8, so it is appended as a string; the std::string(count,
    // char) form cannot repeat it.
    for (int i = 0; i < 44; ++i) line += "═";
    return line + "╗";
  }());
  ExpectColours(screen, 4, 1, 2, kYellow, kBlue);
  ExpectColours(screen, 4, 3, 33, kWhite, kBlue);
  ExpectColours(screen, 4, 34, 79, kYellow, kBlue);
  for (int row = 5; row <= 10; ++row) {
    EXPECT_EQ(Text(screen, row, 1, 1), "║");
    EXPECT_EQ(Text(screen, row, 79, 79), "║");
    ExpectColours(screen, row, 1, 1, kYellow, kBlue);
    ExpectColours(screen, row, 79, 79, kYellow, kBlue);
    // Only the background is checked inside the frame, since the text and its colours differ from
    // test to test.
    for (int column = 2; column <= 78; ++column) {
      ASSERT_EQ(screen.cells[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)].background, kBlue)
          << "row " << row << " column " << column;
    }
  }
  std::string bottom = "╚";
  for (int i = 0; i < 77; ++i) bottom += "═";
  EXPECT_EQ(Text(screen, 11, 1, 79), bottom + "╝");
  ExpectColours(screen, 11, 1, 79, kYellow, kBlue);
}

TEST_F(ExampleListings, OneListingInTheTerminal) {
  SKIP_WITHOUT_TMUX();
  int status = -1;
  // The argument is in lower case while the file is DIR20; the run must find it and show the name
  // as it is on disk.
  const TerminalScreen screen = RunInTerminal({"dir20"}, status);
  SCOPED_TRACE(screen.Text());
  EXPECT_EQ(status, 0);
  ExpectWindowFrame(screen);
  EXPECT_EQ(Text(screen, 9, 3, 32), "Backing up DIR20......   Done!");
  // The message with its dots takes 22 columns, 3 to 24, and "   Done!" the next 8, 25 to 32, in
  // another colour.
  ExpectColours(screen, 9, 3, 24, kLightCyan, kBlue);
  ExpectColours(screen, 9, 25, 32, kWhite, kBlue);
  EXPECT_EQ(Text(screen, 10, 3, 19), "Reading line  16 ");
  ExpectColours(screen, 10, 3, 15, kLightGreen, kBlue);
  ExpectColours(screen, 10, 16, 19, kWhite, kBlue);
  EXPECT_EQ(Text(screen, 10, 40, 57), "Lines removed:  6 ");
  ExpectColours(screen, 10, 40, 57, kWhite, kBlue);
  EXPECT_EQ(Text(screen, 12, 19, 63), "Strips the uploader lines from file listings.");
  EXPECT_EQ(Text(screen, 20, 1, 80), "Bye!....................." + std::string(55, ' '));
  ExpectColours(screen, 20, 1, 25, kLightGrey, kBlack);
  EXPECT_EQ(screen.cursorRow, 20);  // row 21, where the shell goes on
  EXPECT_EQ(screen.cursorColumn, 0);
  EXPECT_TRUE(screen.cursorVisible);
  ExpectCleanedWithBackup("DIR20");
}

TEST_F(ExampleListings, ListFileInTheTerminal) {
  SKIP_WITHOUT_TMUX();
  int status = -1;
  const TerminalScreen screen = RunInTerminal({"@listings"}, status);
  SCOPED_TRACE(screen.Text());
  EXPECT_EQ(status, 0);
  ExpectWindowFrame(screen);
  // With two listings the window has moved up a row: DIR20's backup line is on row 8, where the
  // single run shows it on row 9.
  EXPECT_EQ(Text(screen, 8, 3, 32), "Backing up DIR20......   Done!");
  EXPECT_EQ(Text(screen, 9, 3, 32), "Backing up DIR21......   Done!");
  // DIR21's backup message covers only columns 3 to 32 of this row, so the earlier count at column
  // 40 remains.
  EXPECT_EQ(Text(screen, 9, 40, 57), "Lines removed:  6 ");  // left over from DIR20
  EXPECT_EQ(Text(screen, 10, 3, 18), "Reading line  8 ");
  EXPECT_EQ(Text(screen, 10, 40, 57), "Lines removed:  2 ");
  // A list run ends with a bare "Bye!", without the dots of a single run; the spaces prove that
  // the rest of the row is blank.
  EXPECT_EQ(Text(screen, 20, 1, 80), "Bye!" + std::string(76, ' '));
  ExpectColours(screen, 20, 1, 4, kLightGrey, kBlack);
  EXPECT_EQ(screen.cursorRow, 20);
  EXPECT_EQ(screen.cursorColumn, 0);
  EXPECT_TRUE(screen.cursorVisible);
  ExpectCleanedWithBackup("DIR20");
  ExpectCleanedWithBackup("DIR21");
  EXPECT_EQ(testsupport::ReadFileBytes(dir_.File("LISTINGS")), original_["LISTINGS"]);
}

// Redirected output opens with these lines; 18 spaces put the text at column 19, as on the screen.
const std::string kCredits = std::string(18, ' ') + "Strips the uploader lines from file listings.\r\n" +
                             std::string(26, ' ') + "(555)-010-0142 (555)010-0143\r\n";

TEST_F(ExampleListings, OneListingWithOutputRedirected) {
  std::string output;
  EXPECT_EQ(RunRedirected({"DIR21"}, output), 0);
  // Without a screen the counters follow one another in the text instead of overwriting. Each
  // removal count starts on a new line, and the next reading count continues after it.
  EXPECT_EQ(output, kCredits +
                        "Backing up DIR21......   Done!\r\n"
                        "Reading line  1 Reading line  2 Reading line  3 Reading line  4 Reading line  5 \r\n"
                        "Lines removed:  1 Reading line  6 Reading line  7 Lines removed:  2 \r\n"
                        "Reading line  8 Bye!.....................\r\n");
  ExpectCleanedWithBackup("DIR21");
}

TEST_F(ExampleListings, ListFileWithOutputRedirected) {
  // TINY has no uploader line, so it must come through unchanged and print no removal count. Its
  // line count starts again at 1.
  testsupport::WriteFileBytes(dir_.File("TINY"), "one line\r\n");
  // Two names on one line, separated by a comma and a space.
  testsupport::WriteFileBytes(dir_.File("LIST2"), "DIR21, TINY\r\n");
  std::string output;
  EXPECT_EQ(RunRedirected({"@LIST2"}, output), 0);
  EXPECT_EQ(output, kCredits +
                        "Backing up DIR21......   Done!\r\n"
                        "Reading line  1 Reading line  2 Reading line  3 Reading line  4 Reading line  5 \r\n"
                        "Lines removed:  1 Reading line  6 Reading line  7 Lines removed:  2 \r\n"
                        "Reading line  8 Backing up TINY......   Done!\r\n"
                        "Reading line  1 Bye!\r\n");
  ExpectCleanedWithBackup("DIR21");
  EXPECT_EQ(testsupport::ReadFileBytes(dir_.File("TINY")), "one line\r\n");
}

TEST_F(ExampleListings, FailedBackupEndsWithStatus1AndTheReason) {
  std::string output;
  EXPECT_EQ(RunRedirected({"NOSUCH"}, output), 1);
  // The reason follows the dots directly, and no "Bye!" comes after it.
  EXPECT_EQ(output, kCredits + "Backing up NOSUCH......File not found\r\n");
  EXPECT_FALSE(testsupport::FileExists(dir_.File("NOSUCH.BAK")));
}

}  // namespace
