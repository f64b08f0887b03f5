// A dry run (-n) and a summary (-s): the lines a run would remove, or one
// count line per listing, on standard output; nothing drawn, and a dry run
// changes nothing, with the same names, refusals and status as a real run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cleanup/tests/program_run.h"
#include "platform/host/host.h"
#include "tests/support/tree_snapshot.h"

namespace cleanuptest {
namespace {

using Names = std::vector<std::string>;

class RunModes : public ProgramRun {
 protected:
  void SetUp() override {
    ProgramRun::SetUp();
    Write("CRLF", "one\r\nx Uploaded by: a\r\ntwo\r\nUploaded by: b\r\n");
    Write("LF", "Uploaded by: c\nkept\n");
    // A lone CR ends a line too; NUL bytes are dropped; a last line without
    // its end still counts; the text ends at Ctrl-Z.
    Write("MIXED", std::string("a\rUp\0loaded by: d\r\nUploaded by: e\x1a", 34));
    Write("NONE", "nothing\r\n");
    Write("ARCHIVE", std::string("PK\x1a\x00zz", 6));
    std::filesystem::create_directory(File("ADIR"));
    Write("LIST", "LF, \"NO SUCH\"\r\n");
    Write("CRLF.BAK", "an earlier backup\r\n");
  }
};

TEST_F(RunModes, ADryRunListsTheLinesItWouldRemoveAndChangesNothing) {
  const testsupport::TreeSnapshot before = testsupport::SnapshotTree(File(""));
  EXPECT_EQ(RunArguments({"-n", "CRLF", "CRLF.BAK", "MIXED", "ARCHIVE", "NOSUCH", "ADIR", "@LIST", "NONE", "lf"}), 1);
  EXPECT_EQ(Output(),
            "CRLF:2:x Uploaded by: a\n"
            "CRLF:4:Uploaded by: b\n"
            "MIXED:2:Uploaded by: d\n"
            "MIXED:3:Uploaded by: e\n"
            "LF:1:Uploaded by: c\n"
            "lf:1:Uploaded by: c\n");
  EXPECT_EQ(testsupport::StderrText(),
            "dravelt: ARCHIVE: invalid data (error 13)\n"
            "dravelt: NOSUCH: file not found (error 2)\n"
            "dravelt: ADIR: access denied (error 5)\n"
            "dravelt: NO SUCH: file not found (error 2)\n");
  EXPECT_EQ(testsupport::TreeDifferences(before, testsupport::SnapshotTree(File(""))), "");
  EXPECT_FALSE(platform::CurrentHost().presenter.active);
}

// The same command line for real: the same refusals in the same order,
// the same status, and the files cleaned as the dry run said.
TEST_F(RunModes, ARealRunRefusesWhatTheDryRunRefused) {
  Write("RO", "ro\r\nUploaded by: r\r\n");
  ASSERT_EQ(::chmod(File("RO").c_str(), 0444), 0);
  Write("SELF", "NONE, SELF\r\n");  // a list file that names itself
  const Names names = {"CRLF", "CRLF.BAK", "ARCHIVE", "NOSUCH", "ADIR", "@LIST", "RO", "@SELF", "NONE"};
  Names dry = names;
  dry.insert(dry.begin(), "--dry-run");
  EXPECT_EQ(RunArguments(dry), 1);
  const std::string dryErrors = testsupport::StderrText();
  EXPECT_EQ(dryErrors,
            "dravelt: ARCHIVE: invalid data (error 13)\n"
            "dravelt: NOSUCH: file not found (error 2)\n"
            "dravelt: ADIR: access denied (error 5)\n"
            "dravelt: NO SUCH: file not found (error 2)\n"
            "dravelt: RO: cannot write the listing (error 75)\n"
            "dravelt: SELF: file already open (error 55)\n");
  EXPECT_EQ(RunArguments(names, true), 1);
  EXPECT_EQ(testsupport::StderrText(), dryErrors);
  EXPECT_EQ(Read("CRLF"), "one\r\ntwo\r\n");
  EXPECT_EQ(Read("LF"), "kept\r\n");
}

TEST_F(RunModes, ASummaryGivesOneCountLinePerListing) {
  const struct {
    Names arguments;
    int status;
    std::string output;
    bool cleaned;  // CRLF afterwards
  } cases[] = {
      {{"-s", "CRLF", "NONE", "@LIST"}, 1,
       "CRLF: 2 of 4 lines removed\nNONE: 0 of 1 lines removed\nLF: 1 of 2 lines removed\n", true},
      {{"--summary", "-n", "MIXED", "CRLF"}, 0,
       "MIXED: 2 of 3 lines would be removed\nCRLF: 2 of 4 lines would be removed\n", false},
      {{"-s", "crlf"}, 0, "crlf: 2 of 4 lines removed\n", true},
      {{"-s", "-q", "CRLF"}, 0, "", true},
      {{"-n", "-q", "CRLF"}, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    for (const bool redirected : {false, true}) {
      Write("CRLF", "one\r\nx Uploaded by: a\r\ntwo\r\nUploaded by: b\r\n");
      Write("LF", "Uploaded by: c\nkept\n");
      EXPECT_EQ(RunArguments(c.arguments, redirected), c.status);
      EXPECT_EQ(Output(), c.output) << "nothing drawn, nothing but the counts";
      EXPECT_EQ(Read("CRLF"), c.cleaned ? "one\r\ntwo\r\n" : "one\r\nx Uploaded by: a\r\ntwo\r\nUploaded by: b\r\n");
      EXPECT_FALSE(platform::CurrentHost().presenter.active);
    }
  }
}

}  // namespace
}  // namespace cleanuptest
