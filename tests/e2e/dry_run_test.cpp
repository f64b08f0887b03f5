// End to end: the built program's dry run (-n) and summary (-s) on a tree
// of listings, against what grep -Hn and grep -c say of the same files.
// A dry run touches nothing (every entry's bytes, inode and times compared
// before and after, no new entry) and finds its listings as a real run
// does: exact case first, then any case, list files, backups skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/redirected_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

using testsupport::FinishedRun;
using testsupport::ProgramPath;
using testsupport::WriteFileBytes;

// grep counts lines ending in a line feed and keeps a carriage return in
// the text: the listings here end every line with one, and the CR before
// it is taken off grep's lines for the comparison.
std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
    out += text[at];
  }
  return out;
}

class DryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
    std::filesystem::create_directories(dir_.File("gen/sub/deep"));
    WriteFileBytes(dir_.File("gen/DIR20"),
                   "FILE1.ZIP  12  one\r\nFILE1.ZIP  Uploaded by: Ann\r\nFILE2.ZIP  34  two\r\n"
                   "  also Uploaded by: Bob at the end\r\n");
    WriteFileBytes(dir_.File("gen/DIR20.BAK"), "an earlier backup\r\nUploaded by: old\r\n");
    WriteFileBytes(dir_.File("gen/sub/dir21"), "Uploaded by: Unix\nkept\nuploaded by: lower case stays\n");
    WriteFileBytes(dir_.File("gen/sub/deep/Long name, with comma"), "x\r\ny Uploaded by: z\r\n\r\n");
    WriteFileBytes(dir_.File("gen/sub/deep/CLEAN"), "nothing to remove\r\n");
  }

  FinishedRun Shell(const std::string& script) {
    return testsupport::RunRedirected("/bin/sh", dir_.File("gen"), {"-c", script, ProgramPath()});
  }

  testsupport::TempDir dir_;
};

// The listings of the tree, as find gives them, without the backups.
const std::string kListings = "find . -type f ! -name '*.BAK' -print0 | sort -z | xargs -0 ";

TEST_F(DryRun, ListsTheLinesGrepFindsAndTouchesNothing) {
  const testsupport::TreeSnapshot before = testsupport::SnapshotTree(dir_.path());
  const FinishedRun dry = Shell(kListings + "\"$0\" -n");
  const FinishedRun grep = Shell(kListings + "grep -Hn -F 'Uploaded by:'");
  EXPECT_EQ(dry.status, 0) << dry.errors;
  EXPECT_EQ(dry.errors, "");
  ASSERT_EQ(grep.status, 0);
  EXPECT_EQ(dry.output, WithoutCarriageReturns(grep.output));
  EXPECT_NE(dry.output.find("./sub/deep/Long name, with comma:2:y Uploaded by: z\n"), std::string::npos) << dry.output;

  // With a summary: grep -c's counts of the marker and of all lines.
  const FinishedRun summary = Shell(kListings + "\"$0\" -n -s");
  const FinishedRun marked = Shell(kListings + "grep -c -F 'Uploaded by:'");
  const FinishedRun lines = Shell(kListings + "grep -c ''");
  std::string expected;
  for (size_t from = 0, lineFrom = 0; from < marked.output.size();) {
    const size_t end = marked.output.find('\n', from);
    const size_t lineEnd = lines.output.find('\n', lineFrom);
    const std::string entry = marked.output.substr(from, end - from);
    const std::string total = lines.output.substr(lineFrom, lineEnd - lineFrom);
    const size_t colon = entry.rfind(':');
    expected += entry.substr(0, colon) + ": " + entry.substr(colon + 1) + " of " + total.substr(colon + 1) +
                " lines would be removed\n";
    from = end + 1;
    lineFrom = lineEnd + 1;
  }
  EXPECT_EQ(summary.status, 0) << summary.errors;
  EXPECT_EQ(summary.output, expected);
  EXPECT_EQ(testsupport::TreeDifferences(before, testsupport::SnapshotTree(dir_.path())), "");

  // The real run removes what the dry run listed, and counts it the same.
  const FinishedRun real = Shell(kListings + "\"$0\" -s");
  EXPECT_EQ(real.status, 0) << real.errors;
  std::string wouldBe = summary.output;
  for (size_t at = wouldBe.find(" would be"); at != std::string::npos; at = wouldBe.find(" would be")) {
    wouldBe.erase(at, 9);
  }
  EXPECT_EQ(real.output, wouldBe);
  EXPECT_EQ(Shell(kListings + "grep -c -F 'Uploaded by:'").output.find(":1"), std::string::npos)
      << "no listing holds a marked line any more";
}

// One name, several, a list file: the dry run finds the file a real run
// would clean, and says so under the name as given.
TEST_F(DryRun, FindsItsListingsAsARealRunDoes) {
  WriteFileBytes(dir_.File("gen/dir20"), "lower\r\nUploaded by: lower case file\r\n");
  WriteFileBytes(dir_.File("gen/LIST"), "dir20, \"sub/deep/Long name, with comma\"\r\nSUB/DIR21\r\n");
  const struct {
    std::vector<std::string> arguments;
    std::string output;
    std::string errors;
    int status;
  } cases[] = {
      {{"dir20"}, "dir20:2:Uploaded by: lower case file\n", "", 0},      // exact case wins
      {{"DIR20"}, "DIR20:2:FILE1.ZIP  Uploaded by: Ann\nDIR20:4:  also Uploaded by: Bob at the end\n", "", 0},
      {{"Dir20"}, "Dir20:2:FILE1.ZIP  Uploaded by: Ann\nDir20:4:  also Uploaded by: Bob at the end\n", "", 0},
      {{"sub/DIR21"}, "sub/DIR21:1:Uploaded by: Unix\n", "", 0},          // any case, upper-cased
      {{"DIR20", "DIR20.BAK"}, "DIR20:2:FILE1.ZIP  Uploaded by: Ann\nDIR20:4:  also Uploaded by: Bob at the end\n", "",
       0},
      {{"@LIST"},
       "dir20:2:Uploaded by: lower case file\nsub/deep/Long name, with comma:2:y Uploaded by: z\n"
       "SUB/DIR21:1:Uploaded by: Unix\n",
       "", 0},
      {{"NOSUCH", "sub/DIR21", "sub"}, "sub/DIR21:1:Uploaded by: Unix\n",
       "dravelt: NOSUCH: file not found (error 2)\ndravelt: sub: access denied (error 5)\n", 1},
  };
  const testsupport::TreeSnapshot before = testsupport::SnapshotTree(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "--dry-run");
    const FinishedRun run = testsupport::RunRedirected(ProgramPath(), dir_.File("gen"), arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.errors, c.errors);
  }
  EXPECT_EQ(testsupport::TreeDifferences(before, testsupport::SnapshotTree(dir_.path())), "");
}

}  // namespace
