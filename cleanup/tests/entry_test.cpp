/*
 * Runs the program with different command lines and checks the exit status, the characters,
 * attributes and cursor on the screen, the files and the redirected output. A typical test writes
 * a listing, calls Run and then reads the screen, which works because the host of a run stays
 * until the next run or TearDown. The first test calls the command-tail functions directly, and
 * the DOS version test builds a host for each case. Status 0 is a completed run, 2 goes with the
 * usage text, and 1 with a trapped error or a refused DOS version.
 */
#include <gtest/gtest.h>

#include "cleanup/entry.h"
#include "cleanup/state.h"
#include "cleanup/tests/program_run.h"
#include "platform/dos/dos.h"
#include "platform/process/process.h"
#include "platform/video/video.h"
#include "tests/support/in_process_run.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"

namespace cleanuptest {
namespace {

TEST(CommandTail, IsNormalisedAsTheProgramSeesIt) {
  // The case with the zero byte needs its explicit length of 5: a view built from the plain
  // literal would already end after "ab", and the cut would go untested.
  const struct {
    std::string_view raw;
    std::string_view tail;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"dir20", "DIR20"},
      {"  @list", "@LIST"},
      {"\tdir", "\tDIR"},              // a tab is not skipped
      {"a b ", "A B "},                // inner and trailing blanks stay
      {std::string_view("ab\rcd", 5), "AB"},
      {std::string_view("ab\0cd", 5), "AB"},
      {"\xe4x", "\xe4X"},              // bytes above 127 unchanged
      {"c:\\pcb\\gen\\dir20", "C:\\PCB\\GEN\\DIR20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanup::NormaliseCommandTail(c.raw), c.tail) << c.raw;
    // The spelling the user gave, for naming the file: the same bytes but
    // for the letter case.
    const std::string spelled = cleanup::SpelledCommandTail(c.raw);
    // The size check catches leading blanks left in the spelled tail; the comparison below would
    // miss them, since normalising strips them again.
    ASSERT_EQ(spelled.size(), c.tail.size()) << c.raw;
    EXPECT_EQ(cleanup::NormaliseCommandTail(spelled), c.tail) << c.raw;
  }
  EXPECT_EQ(cleanup::SpelledCommandTail("  c:\\Pcb\\dir20 \r"), "c:\\Pcb\\dir20 ");
}

using EntryTest = ProgramRun;

TEST_F(EntryTest, NoArgumentShowsTheUsageTextAndNoWindow) {
  EXPECT_EQ(Run(""), 2);
  EXPECT_EQ(Text(14, 1, 30), "Invalid command line parameter");
  EXPECT_EQ(Text(15, 1, 33), "Example: DRAVELT C:\\PCB\\GEN\\DIR20");
  EXPECT_EQ(Text(16, 1, 26), "Example: DRAVELT @FILENAME");
  EXPECT_TRUE(AttributesAre(14, 1, 30, 0x0F));
  EXPECT_EQ(Text(4, 1, 80), std::string(80, ' '));  // no window frame
  // The three usage lines fill rows 14 to 16, each ended, so the cursor rests at the start of row
  // 17.
  EXPECT_EQ(CursorRow(), 17);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_TRUE(platform::video::CursorVisible());
}

TEST_F(EntryTest, BlanksOnlyCountAsNoArgument) { EXPECT_EQ(Run("    "), 2); }

TEST_F(EntryTest, AtSignAloneDrawsTheWindowThenTrapsBadFileName) {
  EXPECT_EQ(Run("@"), 1);
  EXPECT_EQ(testsupport::CharAt(4, 1), 0xC9);  // the window was drawn
  EXPECT_EQ(Text(14, 1, 32), "An error has occured. Error  52 ");
  EXPECT_TRUE(AttributesAre(14, 1, 32, 0x07));
  EXPECT_EQ(CursorRow(), 14);
  // Zones 14 columns wide start at 1, 15, 29 and 43. The message ends in column 32, so the next
  // zone starts at 43.
  EXPECT_EQ(CursorColumn(), 43);  // NextZone after the number
}

TEST_F(EntryTest, MissingListFileTraps53) {
  EXPECT_EQ(Run("@nolist"), 1);
  EXPECT_EQ(Text(14, 1, 32), "An error has occured. Error  53 ");
}

TEST_F(EntryTest, WindowIsDrawnWithTheTitleInItsTopBorder) {
  Write("DIR20", "");
  EXPECT_EQ(Run("dir20"), 0);
  EXPECT_EQ(testsupport::CharAt(4, 1), 0xC9);
  // The 31 characters of the title fill columns 3 to 33, between brackets in columns 2 and 34; the
  // attribute check below leaves the brackets out.
  EXPECT_EQ(Text(4, 2, 34), "[\"Uploaded by:\" Pellacor Ver 1.0]");
  EXPECT_TRUE(AttributesAre(4, 3, 33, 0x1F));
  EXPECT_EQ(testsupport::CharAt(4, 79), 0xBB);
  EXPECT_EQ(testsupport::CharAt(11, 1), 0xC8);
  EXPECT_EQ(testsupport::CharAt(11, 79), 0xBC);
  EXPECT_EQ(platform::CurrentHost().display.delayUnitsWaited, 48u);  // three steps of 16 units
}

TEST_F(EntryTest, AtSignFurtherInIsPartOfTheListingName) {
  Write("A@B", "x\r\n");
  EXPECT_EQ(Run("a@b"), 0);
  EXPECT_EQ(Text(9, 3, 30), "Backing up A@B......   Done!");
  EXPECT_TRUE(Exists("A@B.BAK"));
}

TEST_F(EntryTest, AtSignFirstSelectsListFileModeWithTheRestAsItsName) {
  // An empty list names no listing, so the run goes straight to its farewell with status 0.
  Write("A@B", "");
  EXPECT_EQ(Run("  @a@b"), 0);
  EXPECT_EQ(Text(20, 1, 5), "Bye! ");  // the short farewell of list-file mode
  EXPECT_EQ(CursorRow(), 21);
}

TEST_F(EntryTest, CompletedRunSaysByeOnRow20) {
  Write("DIR20", "x\r\n");
  EXPECT_EQ(Run("DIR20"), 0);
  EXPECT_EQ(Text(20, 1, 25), "Bye!.....................");
  EXPECT_TRUE(AttributesAre(20, 1, 25, 0x07));
  EXPECT_EQ(CursorRow(), 21);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_TRUE(platform::video::CursorVisible());
}

TEST_F(EntryTest, OldDosVersionsEndBeforeAnythingIsShown) {
  // The minor number counts as a whole number, not as a decimal fraction: 2.9 is refused while
  // 2.10 passes.
  const struct {
    uint8_t major, minor;
    int status;
    std::string_view output;
  } cases[] = {
      {1, 99, 1, ""},
      {2, 0, 1, "\r\nRequires DOS 2.10 or later\r\n"},
      {2, 9, 1, "\r\nRequires DOS 2.10 or later\r\n"},
      {2, 10, 2, ""},  // passes: the usage text follows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
    // Run would replace the host and lose the version set here, so each case makes its own host
    // and starts the program on it directly.
    testsupport::ScopedHost caseHost;
    platform::CurrentHost().dos.version = {c.major, c.minor};
    platform::CurrentHost().io.stdoutIsConsole = false;
    EXPECT_EQ(testsupport::RunProgramInProcess("").status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(testsupport::StdoutText(), c.output);
      EXPECT_EQ(testsupport::RowText(12), std::string(80, ' '));  // no title screen
    }
  }
}

TEST_F(EntryTest, RedirectedUsageGoesToStandardOutput) {
  EXPECT_EQ(Run("", true), 2);
  // The credit lines keep their centring blanks when redirected: (80 - 45) / 2 = 17.5 rounds to
  // 18, and (80 - 28) / 2 = 26.
  EXPECT_EQ(testsupport::StdoutText(),
            std::string(18, ' ') + "Strips the uploader lines from file listings.\r\n" + std::string(26, ' ') +
                "(555)-010-0142 (555)010-0143\r\n"
                "Invalid command line parameter\r\n"
                "Example: DRAVELT C:\\PCB\\GEN\\DIR20\r\n"
                "Example: DRAVELT @FILENAME\r\n");
}

}  // namespace
}  // namespace cleanuptest
