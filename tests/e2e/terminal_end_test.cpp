// End to end: where the shell's prompt lands after a run (80x25 and 60x20
// terminals), NO_COLOR, TERM unset, empty or dumb, and the options of the
// built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/pty_run.h"
#include "tests/support/redirected_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::ProgramPath;
using testsupport::TerminalScreen;
using testsupport::TmuxSession;

// Runs the built program in temporary directories and checks what a user is left with when it
// ends: status, screen, cursor and output bytes. Tests that ask about the finished picture run it
// in a tmux session, wait for the exit and only then capture the screen. Tests that ask about the
// bytes sent use a plain terminal run or a redirected run, and compare the two where they must
// agree. A run on DIR20 rewrites that listing, so tests write this two-line text into a fresh
// directory beforehand; cleaning leaves its first line.
const std::string kListing = "FILE.ZIP  12345  A file\r\nFILE.ZIP  Uploaded by: Someone\r\n";

// One run and the screen it must leave. Rows are given for 25 rows, and the test derives those of
// a shorter terminal from them.
struct PromptCase {
  const char* name;
  std::vector<std::string> arguments;
  bool readOnlyListing;
  int status;
  int shownRow0;  // 0-based row of `shown` on a 25-row terminal
  std::string shown;
  std::string errorLine;  // what standard error gets, on the rows below the picture; empty: nothing
  int promptRow0;  // 0-based row where the shell writes on a 25-row terminal
};

// The prompt stands one row below the last line written. In Usage the picture ends on row 15, two
// error lines take rows 16 and 17, and the prompt gets 18. In Bye there is no error line, so the
// prompt follows row 19 directly, on 20.
const PromptCase kPromptCases[] = {
    {"Bye", {"DIR20"}, false, 0, 19, "Bye!.....................", "", 20},
    {"Usage", {}, false, 2, 15, "Example: DRAVELT @FILENAME", "dravelt: no listing named\nTry 'dravelt --help'.", 18},
    {"ErrorInTheWindow", {"DIR20"}, true, 1, 10, "An error has occured. Error  75",
     "dravelt: DIR20: cannot write the listing (error 75)", 14},
    {"AtSignAlone", {"@"}, false, 1, 13, "An error has occured. Error  52", "dravelt: no list file named (error 52)", 15},
    {"MissingListFile", {"@nolist"}, false, 1, 13, "An error has occured. Error  53",
     "dravelt: nolist: list file not found (error 53)", 15},
    {"FailedBackup", {"nosuch"}, false, 1, 9, "Backing up NOSUCH......File not found",
     "dravelt: nosuch: file not found (error 2)", 14},
};

// Initialised as rows, then columns, but printed and named the other way round: TerminalSize{25,
// 80} reads as 80x25.
struct TerminalSize {
  int rows;
  int columns;
};

// GoogleTest finds these printers through the namespace of their argument, so they must stay in
// the same namespace as the two structs. Failure messages then show the case by name.
void PrintTo(const PromptCase& scenario, std::ostream* out) { *out << scenario.name; }
void PrintTo(const TerminalSize& size, std::ostream* out) { *out << size.columns << "x" << size.rows; }

class PromptRow : public ::testing::TestWithParam<std::tuple<PromptCase, TerminalSize>> {};

TEST_P(PromptRow, TheShellWritesBelowThePicture) {
  SKIP_WITHOUT_TMUX();
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  const auto& [scenario, size] = GetParam();
  testsupport::TempDir directory;
  testsupport::WriteFileBytes(directory.File("DIR20"), kListing);
  // The listing can still be read but not written, which is what brings the run to the error 75
  // the case expects.
  if (scenario.readOnlyListing) {
    ASSERT_EQ(::chmod(directory.File("DIR20").c_str(), 0444), 0);
  }
  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), scenario.arguments.begin(), scenario.arguments.end());
  testsupport::TmuxOptions options;
  options.rows = size.rows;
  options.columns = size.columns;
  // Stands in for the shell's prompt: the text is written once the program has ended, so where it
  // lands shows where the program left the cursor.
  options.printAfterExit = "AFTER";
  TmuxSession session(argv, directory.path(), options);
  ASSERT_TRUE(session.started());
  const std::optional<int> status = session.WaitForExit();
  ASSERT_TRUE(status.has_value()) << session.Capture().Text();
  // Captured only after the exit status is in, so the picture is final.
  const TerminalScreen screen = session.Capture();
  SCOPED_TRACE(screen.Text());
  EXPECT_EQ(*status, scenario.status);

  // A 25-row picture on a shorter terminal whose last row is taken scrolls up
  // by one line, so that the prompt gets a row of its own.
  const bool scrolled = scenario.promptRow0 >= size.rows;
  // Only Bye scrolls, and only at 60x20: its prompt row 20 does not exist there, so the text is
  // expected on row 18 and the prompt on 19. The next highest prompt row, 18, still fits.
  const int shift = scrolled ? 1 : 0;
  const int shownRow0 = scenario.shownRow0 - shift;
  const int promptRow0 = scenario.promptRow0 - shift;
  const std::string shown = scenario.shown.substr(0, static_cast<size_t>(size.columns));
  // The backup message starts at column 2, the other texts at the left edge. Making one side a
  // std::string compares the characters, not the pointers.
  const int shownFrom = scenario.name == std::string("FailedBackup") ? 2 : 0;
  EXPECT_EQ(screen.RowText(shownRow0, shownFrom, shownFrom + static_cast<int>(shown.size()) - 1), shown);
  if (!scenario.errorLine.empty()) {
    // Standard error is this terminal: its lines stand below the picture,
    // the prompt below them.
    std::vector<std::string> lines;
    // Splits at newlines. Without a further newline, find gives npos, min turns that into the
    // text's size, and from then passes the size and ends the loop.
    for (size_t from = 0; from <= scenario.errorLine.size();) {
      const size_t end = std::min(scenario.errorLine.find('\n', from), scenario.errorLine.size());
      lines.push_back(scenario.errorLine.substr(from, end - from));
      from = end + 1;
    }
    // Counts back from the prompt: with the prompt on row 18 and two lines, the first is expected
    // on row 16.
    const int firstRow0 = promptRow0 - static_cast<int>(lines.size());
    for (size_t index = 0; index < lines.size(); ++index) {
      const std::string& line = lines[index];
      // The padding makes the comparison cover the full row, so leftovers of the picture behind
      // the message fail too. A line must not be longer than the terminal is wide, or the unsigned
      // subtraction wraps; the longest here has 51 characters against 60 columns.
      EXPECT_EQ(screen.RowText(firstRow0 + static_cast<int>(index)),
                line + std::string(static_cast<size_t>(size.columns) - line.size(), ' '));
    }
    EXPECT_NE(screen.RowText(firstRow0 - 1), std::string(static_cast<size_t>(size.columns), ' '))
        << "the lines stand right below the picture";
  }
  // The whole row is compared, so nothing of the picture may remain to the right of the prompt
  // text.
  EXPECT_EQ(screen.RowText(promptRow0), "AFTER" + std::string(static_cast<size_t>(size.columns) - 5, ' '));
  EXPECT_EQ(screen.cursorRow, promptRow0);
  EXPECT_EQ(screen.cursorColumn, 5);
  EXPECT_TRUE(screen.cursorVisible);
  // A default background shows that the program's colours were reset before the shell wrote.
  EXPECT_EQ(screen.cells[static_cast<size_t>(promptRow0)][0].background, testsupport::kDefaultColour);
}

// Gives names such as ByeOn80x25. GoogleTest needs them unique and made of letters, digits and
// underscores, so a scenario's name must not hold spaces or dashes.
std::string PromptCaseName(const ::testing::TestParamInfo<std::tuple<PromptCase, TerminalSize>>& param) {
  const auto& [scenario, size] = param.param;
  return std::string(scenario.name) + "On" + std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

INSTANTIATE_TEST_SUITE_P(Runs, PromptRow,
                         ::testing::Combine(::testing::ValuesIn(kPromptCases),
                                            ::testing::Values(TerminalSize{25, 80}, TerminalSize{20, 60})),
                         PromptCaseName);

// Every SGR parameter in `bytes`, for a check that no colour is among them.
std::vector<int> SgrParameters(const std::string& bytes) {
  std::vector<int> parameters;
  for (size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 2)) {
    // Steps over digits and semicolons to the byte that ends the parameters.
    size_t end = at + 2;
    while (end < bytes.size() && (bytes[end] == ';' || (bytes[end] >= '0' && bytes[end] <= '9'))) ++end;
    // Other sequences are passed over: in ESC[?25l the scan stops at the question mark, which is
    // not an m. A sequence cut off at the end of the bytes is skipped as well.
    if (end >= bytes.size() || bytes[end] != 'm') continue;
    int value = 0;
    // The closing m is included because it stores the last number. ESC[0;1m gives 0 and 1, and
    // ESC[m gives a single 0, which is also what a terminal takes it for.
    for (size_t i = at + 2; i <= end; ++i) {
      if (bytes[i] == ';' || bytes[i] == 'm') {
        parameters.push_back(value);
        value = 0;
      } else {
        value = value * 10 + (bytes[i] - '0');
      }
    }
  }
  return parameters;
}

TEST(NoColourInTerminal, TheCaptureHasNoColoursAndThePictureStays) {
  SKIP_WITHOUT_TMUX();
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  testsupport::TempDir directory;
  testsupport::WriteFileBytes(directory.File("DIR20"), kListing);
  TmuxSession session({"env", "NO_COLOR=1", ProgramPath(), "DIR20"}, directory.path());
  ASSERT_TRUE(session.started());
  // An empty optional never equals 0, so a run that does not finish in time fails here too.
  ASSERT_EQ(session.WaitForExit(), 0);
  const TerminalScreen screen = session.Capture();
  SCOPED_TRACE(screen.Text());
  EXPECT_EQ(screen.RowText(3, 0, 1), "╔[");
  EXPECT_EQ(screen.RowText(8, 2, 31), "Backing up DIR20......   Done!");
  EXPECT_EQ(screen.RowText(19, 0, 24), "Bye!.....................");
  for (size_t row = 0; row < screen.cells.size(); ++row) {
    for (size_t column = 0; column < screen.cells[row].size(); ++column) {
      const auto& cell = screen.cells[row][column];
      // ASSERT ends the test at the first coloured cell instead of reporting the same failure for
      // the rest of the screen.
      ASSERT_EQ(cell.foreground, testsupport::kDefaultColour) << "row " << row + 1 << " column " << column + 1;
      ASSERT_EQ(cell.background, testsupport::kDefaultColour) << "row " << row + 1 << " column " << column + 1;
    }
  }
}

TEST(NoColourInTerminal, TheProgramSendsReverseVideoAndBoldOnly) {
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  testsupport::TempDir directory;
  testsupport::WriteFileBytes(directory.File("DIR20"), kListing);
  const testsupport::TerminalRun run =
      testsupport::RunOnTerminal(ProgramPath(), directory.path(), {"DIR20"}, {"TERM=xterm-256color", "NO_COLOR=1"});
  EXPECT_EQ(run.status, 0);
  const std::vector<int> parameters = SgrParameters(run.output);
  // Without any parameters the loop below would pass without having checked anything.
  ASSERT_FALSE(parameters.empty()) << "the screen was drawn";
  for (const int parameter : parameters) {
    // Reset, bold, blink and reverse. An extended colour is caught as well, since its sequence
    // begins with 38 or 48.
    EXPECT_TRUE(parameter == 0 || parameter == 1 || parameter == 5 || parameter == 7) << parameter;
  }
  EXPECT_NE(std::find(parameters.begin(), parameters.end(), 7), parameters.end()) << "the blue window in reverse";
  EXPECT_NE(std::find(parameters.begin(), parameters.end(), 1), parameters.end()) << "bright text in bold";
}

// With TERM unset, empty or dumb the terminal gets exactly what a file gets.
TEST(PlainTerminal, OutputEqualsTheRedirectedOutput) {
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  // Unsetting needs a list of its own, because an entry like TERM= leaves the variable present but
  // empty.
  const struct {
    const char* what;
    std::vector<std::string> environment;
    std::vector<std::string> unset;
  } cases[] = {
      {"TERM=dumb", {"TERM=dumb"}, {}},
      {"TERM empty", {"TERM="}, {}},
      {"TERM unset", {}, {"TERM"}},
  };
  // One run that cleans a listing and one without arguments that shows the usage.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"DIR20"}, std::vector<std::string>{}}) {
    testsupport::TempDir redirectedDirectory;
    testsupport::WriteFileBytes(redirectedDirectory.File("DIR20"), kListing);
    const testsupport::FinishedRun redirected = testsupport::RunRedirected(ProgramPath(), redirectedDirectory.path(), arguments);
    // Makes sure the reference holds the program's text, so that two empty outputs cannot count as
    // equal.
    ASSERT_NE(redirected.output.find("Strips the uploader lines"), std::string::npos);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " " << testing::PrintToString(arguments));
      testsupport::TempDir directory;
      // A new copy for each case, since the run before has already cleaned its own.
      testsupport::WriteFileBytes(directory.File("DIR20"), kListing);
      const testsupport::TerminalRun run =
          testsupport::RunOnTerminal(ProgramPath(), directory.path(), arguments, c.environment, c.unset);
      EXPECT_EQ(run.status, redirected.status);
      EXPECT_EQ(run.output, redirected.output);
      if (!arguments.empty()) {
        EXPECT_EQ(testsupport::ReadFileBytes(directory.File("DIR20")), "FILE.ZIP  12345  A file\r\n");
      }
    }
  }
  // The same terminal with a real TERM gets the drawn screen.
  testsupport::TempDir directory;
  // The counterpart to the cases above: hiding the cursor, ESC[?25l, is the sign of a drawn
  // screen. Status 2 comes from the missing argument.
  const testsupport::TerminalRun drawn =
      testsupport::RunOnTerminal(ProgramPath(), directory.path(), {}, {"TERM=xterm-256color"});
  EXPECT_EQ(drawn.status, 2);
  EXPECT_NE(drawn.output.find("\x1b[?25l"), std::string::npos);
}

TEST(OptionsOfTheProgram, HelpAndVersionGoToStandardOutputWithStatus0) {
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  testsupport::TempDir directory;
  const testsupport::FinishedRun version = testsupport::RunRedirected(ProgramPath(), directory.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "dravelt 1.0\n");
  for (const char* help : {"--help", "-h"}) {
    const testsupport::FinishedRun run = testsupport::RunRedirected(ProgramPath(), directory.path(), {help});
    EXPECT_EQ(run.status, 0) << help;
    // With 0 as its start, rfind can match only at the beginning, so this tests that the output
    // starts with the usage line.
    EXPECT_EQ(run.output.rfind("Usage: dravelt [OPTION]... LISTING\n", 0), 0u) << run.output;
    EXPECT_EQ(run.errors, "");
    // On a terminal: the text alone, no screen drawn.
    const testsupport::TerminalRun onTerminal =
        testsupport::RunOnTerminal(ProgramPath(), directory.path(), {help}, {"TERM=xterm-256color"});
    EXPECT_EQ(onTerminal.status, 0);
    EXPECT_EQ(onTerminal.output, run.output);
  }
  // By convention two dashes end the options, which leaves no listing named.
  const testsupport::FinishedRun usage = testsupport::RunRedirected(ProgramPath(), directory.path(), {"--"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.output.find("Invalid command line parameter"), std::string::npos);
  EXPECT_TRUE(testsupport::FileExists(directory.path())) << "nothing else happened";
}

}  // namespace
