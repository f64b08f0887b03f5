/*
 * Runs the whole program over small listings and compares the rewritten listing, its .BAK copy,
 * the exit status and the text and colours left on the screen. The parameterised test sends many
 * listing contents down one path: write, run, compare both files, then compare the two counters on
 * row 10. The single tests cover names, failures, list files and redirected output. Screen checks
 * give a row and an inclusive range of columns, both counted from 1.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "cleanup/tests/program_run.h"
#include "platform/process/process.h"
#include "platform/video/video.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"

namespace cleanuptest {
namespace {

using CleanListingTest = ProgramRun;


// One listing and what cleaning makes of it. The listing doubles as the expected content of the
// backup, and a count of 0 means that its counter is never drawn.
struct StripCase {
  const char* what;
  std::string listing;
  std::string cleaned;
  int kept;
  int removed;
};

// gtest finds this through the argument's namespace, so it has to stay beside StripCase; failures
// then show the label instead of raw bytes.
void PrintTo(const StripCase& c, std::ostream* os) { *os << c.what; }

class StripTest : public ProgramRun, public ::testing::WithParamInterface<StripCase> {};

TEST_P(StripTest, RewritesTheListingWithoutMarkerLines) {
  const StripCase& c = GetParam();
  Write("DIR20", c.listing);
  ASSERT_EQ(Run("DIR20"), 0);
  EXPECT_EQ(Read("DIR20"), c.cleaned);
  EXPECT_EQ(Read("DIR20.BAK"), c.listing);  // the backup is the listing as it was
  // The counter shows its last value. With 2 kept, the count is " 2 ": the label fills columns 3
  // to 15 and the count 16 to 18, in its own colour.
  if (c.kept > 0) {
    const std::string count = " " + std::to_string(c.kept) + " ";
    EXPECT_EQ(Text(10, 3, 15 + static_cast<int>(count.size())), "Reading line " + count);
    EXPECT_TRUE(AttributesAre(10, 3, 15, 0x1A));
    EXPECT_TRUE(AttributesAre(10, 16, 15 + static_cast<int>(count.size()), 0x1F));
  } else {
    EXPECT_EQ(Text(10, 3, 39), std::string(37, ' '));
  }
  // The label takes columns 40 to 54, so with 3 removed the count ends at column 57. Label and
  // count share one colour here, unlike the counter on the left.
  if (c.removed > 0) {
    const std::string count = " " + std::to_string(c.removed) + " ";
    EXPECT_EQ(Text(10, 40, 54 + static_cast<int>(count.size())), "Lines removed: " + count);
    EXPECT_TRUE(AttributesAre(10, 40, 54 + static_cast<int>(count.size()), 0x1F));
  } else {
    EXPECT_EQ(Text(10, 40, 77), std::string(38, ' '));
  }
}

// The marker is matched anywhere in a line, but in exactly this case and with its colon. CR LF, a
// lone LF and a lone CR each end a line and are written back as CR LF. In the mixed case that
// gives a, b and c kept and two lines removed. Ctrl-Z ends the text and is not written back.
INSTANTIATE_TEST_SUITE_P(
    Listings, StripTest,
    ::testing::Values(
        StripCase{"empty", "", "", 0, 0},
        StripCase{"all removed", "Uploaded by: A\r\nUploaded by: B\r\nUploaded by: C\r\n", "", 0, 3},
        StripCase{"marker start middle end",
                  "keep 1\r\nUploaded by: Sysop\r\nFILE.ZIP  Uploaded by: Ann\r\nsize 12 Uploaded by:\r\nkeep 2\r\n",
                  "keep 1\r\nkeep 2\r\n", 2, 3},
        StripCase{"other case and no colon kept", "uploaded by: x\r\nUPLOADED BY: y\r\nUploaded by z\r\n",
                  "uploaded by: x\r\nUPLOADED BY: y\r\nUploaded by z\r\n", 3, 0},
        StripCase{"empty lines kept and counted", "\r\n\r\nUploaded by: x\r\n\r\n", "\r\n\r\n\r\n", 3, 1},
        StripCase{"last line without an end", "a\r\nb", "a\r\nb\r\n", 2, 0},
        StripCase{"unix line ends, nothing to remove", "a\nb\nc\n", "a\r\nb\r\nc\r\n", 3, 0},
        StripCase{"unix line ends, marker inside", "a\nUploaded by: x\nc\n", "a\r\nc\r\n", 2, 1},
        StripCase{"mixed line ends", "a\r\nUploaded by: x\nb\nc\r\nUploaded by: y\r", "a\r\nb\r\nc\r\n", 3, 2},
        StripCase{"lone carriage returns end lines", "a\rUploaded by: x\rc\r", "a\r\nc\r\n", 2, 1},
        StripCase{"ctrl-z ends the last line", "a\r\nb\x1a", "a\r\nb\r\n", 2, 0},
        StripCase{"ctrl-z padding after the text", "a\r\nUploaded by: x\r\n\x1a\x1a\x1a\x1a", "a\r\n", 1, 1}),
    [](const auto& testInfo) {
      // gtest accepts only letters, digits and underscores here, and the names must be unique, so
      // labels may not differ in punctuation alone. The cast keeps isalnum defined for negative
      // char values.
      std::string name;
      for (const char* p = testInfo.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(CleanListingTest, ShowsTheBackupLineAboveTheCounters) {
  Write("DIR20", "A\r\nUploaded by: x\r\nB\r\n");
  ASSERT_EQ(Run("dir20"), 0);
  // The backup line starts on row 10, where a failed copy leaves it, and the scroll after "Done!"
  // lifts it to row 9. The name was typed in lower case and is shown upper-cased.
  EXPECT_EQ(Text(9, 3, 32), "Backing up DIR20......   Done!");
  EXPECT_TRUE(AttributesAre(9, 3, 24, 0x1B));
  EXPECT_TRUE(AttributesAre(9, 25, 32, 0x1F));
  EXPECT_EQ(Text(9, 33, 77), std::string(45, ' '));
  EXPECT_EQ(Text(10, 3, 18), "Reading line  2 ");
  EXPECT_EQ(Text(10, 40, 57), "Lines removed:  1 ");
  // The scroll kept the frame and the interior's edge columns.
  for (int row = 5; row <= 10; ++row) {
    // 0xBA is the double vertical bar of code page 437, the window's side border.
    EXPECT_EQ(testsupport::CharAt(row, 1), 0xBA);
    EXPECT_EQ(testsupport::CharAt(row, 2), ' ');
    EXPECT_EQ(testsupport::CharAt(row, 78), ' ');
    EXPECT_EQ(testsupport::CharAt(row, 79), 0xBA);
  }
  EXPECT_TRUE(AttributesAre(10, 19, 39, 0x1E));  // blanks of the scroll in the window's colours
}

TEST_F(CleanListingTest, BackupKeepsTheModificationTimeToTheNanosecond) {
  Write("DIR20", "x\r\nUploaded by: y\r\n");
  // The nanoseconds have no trailing zeros, so a copy that rounds to microseconds or whole seconds
  // would fail.
  SetModificationTime("DIR20", 1'500'000'000, 123'456'789);
  ASSERT_EQ(Run("DIR20"), 0);
  const struct timespec stamp = ModificationTime("DIR20.BAK");
  EXPECT_EQ(stamp.tv_sec, 1'500'000'000);
  EXPECT_EQ(stamp.tv_nsec, 123'456'789);
}

// ".BAK" is appended and does not replace the extension, so listings that differ only in extension
// keep separate backups.
TEST_F(CleanListingTest, NameWithAnExtensionGetsASecondOne) {
  Write("DIR20.TXT", "a\r\nUploaded by: b\r\n");
  ASSERT_EQ(Run("DIR20.TXT"), 0);
  EXPECT_EQ(Read("DIR20.TXT.BAK"), "a\r\nUploaded by: b\r\n");
  EXPECT_EQ(Read("DIR20.TXT"), "a\r\n");
}

TEST_F(CleanListingTest, LowerCaseFileIsFoundFromTheUpperCasedName) {
  Write("dir20", "a\r\nUploaded by: b\r\n");
  ASSERT_EQ(Run("dir20"), 0);
  EXPECT_EQ(Read("dir20"), "a\r\n");
  EXPECT_EQ(Read("dir20.BAK"), "a\r\nUploaded by: b\r\n") << "spelled as the listing is";
  // These two checks need a file system that tells upper from lower case.
  EXPECT_FALSE(Exists("DIR20"));
  EXPECT_FALSE(Exists("DIR20.BAK"));
}

// Six full stops end at column 23 and the message fills 24 to 37 on the same row: without "Done!"
// there is no scroll.
TEST_F(CleanListingTest, MissingListingIsReportedAfterTheFullStops) {
  EXPECT_EQ(Run("NOPE"), 1);
  EXPECT_EQ(Text(10, 3, 37), "Backing up NOPE......File not found");
  EXPECT_TRUE(AttributesAre(10, 3, 37, 0x1B));
  EXPECT_EQ(Text(20, 1, 4), "    ");  // no farewell
  EXPECT_FALSE(Exists("NOPE"));
  EXPECT_FALSE(Exists("NOPE.BAK"));
  EXPECT_EQ(CursorRow(), 11);
  EXPECT_EQ(CursorColumn(), 1);
}

// A missing directory gets a different message from a missing file.
TEST_F(CleanListingTest, ListingInAMissingDirectoryIsReported) {
  EXPECT_EQ(Run("NODIR\\DIR20"), 1);
  EXPECT_EQ(Text(10, 3, 44), "Backing up NODIR\\DIR20......Path not found");
}

// The copy needs only to read the listing, so the backup is complete before the rewrite is
// refused.
TEST_F(CleanListingTest, ReadOnlyListingTrapsAfterACompleteBackup) {
  Write("RO", "a\r\nUploaded by: b\r\n");
  ASSERT_EQ(::chmod(File("RO").c_str(), 0444), 0);
  EXPECT_EQ(Run("RO"), 1);
  EXPECT_EQ(Read("RO"), "a\r\nUploaded by: b\r\n");
  EXPECT_EQ(Read("RO.BAK"), "a\r\nUploaded by: b\r\n");
  EXPECT_EQ(Text(11, 1, 32), "An error has occured. Error  75 ");
  EXPECT_TRUE(AttributesAre(11, 1, 32, 0x07));
}

// The list file is still open for reading when its own item is to be rewritten, hence error 55.
// Its backup was already made by then.
TEST_F(CleanListingTest, ListFileThatNamesItselfTrapsAndKeepsItsContent) {
  Write("LIST", "LIST\r\n");
  EXPECT_EQ(Run("@LIST"), 1);
  EXPECT_EQ(Read("LIST"), "LIST\r\n");
  EXPECT_EQ(Read("LIST.BAK"), "LIST\r\n");
  EXPECT_EQ(Text(9, 3, 31), "Backing up LIST......   Done!");
  EXPECT_EQ(Text(11, 1, 32), "An error has occured. Error  55 ");
}

TEST_F(CleanListingTest, ListFileCleansEveryListingInTurn) {
  std::string list;
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "L" + std::to_string(i);
    Write(name, "keep " + name + "\r\nUploaded by: someone\r\n");
    // Commas and line ends alternate, giving "L1,L2", "L3,L4" and "L5,L6", so both separators are
    // covered.
    list += name + (i % 2 ? "," : "\r\n");
  }
  Write("LIST", list);
  ASSERT_EQ(Run("@LIST"), 0);
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "L" + std::to_string(i);
    EXPECT_EQ(Read(name), "keep " + name + "\r\n");
  }
  // Rows 5-9 hold the last five backup lines; each still carries the removed
  // count of the listing before it, which its own line did not overwrite.
  for (int row = 5; row <= 9; ++row) {
    // Row 5 shows L2 and row 9 shows L6; the line of L1 has scrolled out of the window.
    const std::string name = "L" + std::to_string(row - 3);
    EXPECT_EQ(Text(row, 3, 29), "Backing up " + name + "......   Done!") << row;
    EXPECT_EQ(Text(row, 40, 57), "Lines removed:  1 ") << row;
  }
  EXPECT_EQ(Text(10, 3, 18), "Reading line  1 ");
  EXPECT_EQ(Text(20, 1, 4), "Bye!");
}

TEST_F(CleanListingTest, SameListingTwiceKeepsTheBackupOfTheFirstPass) {
  Write("DIR20", "a\r\nUploaded by: b\r\n");
  // The blank after the comma is not part of the second name.
  Write("LIST", "DIR20, DIR20\r\n");
  ASSERT_EQ(Run("@LIST"), 0);
  EXPECT_EQ(Read("DIR20"), "a\r\n");
  // The second pass removes nothing, so it changes nothing: the removed line
  // stays in the backup.
  EXPECT_EQ(Read("DIR20.BAK"), "a\r\nUploaded by: b\r\n");
}

TEST_F(CleanListingTest, ListFileWithOnlyBlanksAfterItsLastLineTraps62) {
  Write("DIR20", "a\r\n");
  Write("LIST", "DIR20\r\n   ");
  EXPECT_EQ(Run("@LIST"), 1);
  EXPECT_EQ(Read("DIR20.BAK"), "a\r\n");
  // The trap speaks where the last counter left the cursor.
  EXPECT_EQ(Text(10, 19, 50), "An error has occured. Error  62 ");
}

TEST_F(CleanListingTest, RedirectedRunWritesItsTextsToStandardOutput) {
  Write("DIR20", "A\r\nUploaded by: x\r\nB\r\n");
  ASSERT_EQ(Run("DIR20", true), 0);
  const std::string& out = testsupport::StdoutText();
  // Redirected output has no cursor positions, so each counter update is appended in the order the
  // lines were read: A kept, the marker line removed, B kept.
  const std::string expected = std::string(18, ' ') + "Strips the uploader lines from file listings.\r\n" +
                               std::string(26, ' ') + "(555)-010-0142 (555)010-0143\r\n" +
                               "Backing up DIR20......   Done!\r\n" + "Reading line  1 " + "Lines removed:  1 " +
                               "Reading line  2 " + "Bye!.....................\r\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Read("DIR20"), "A\r\nB\r\n");
}

}  // namespace
}  // namespace cleanuptest
