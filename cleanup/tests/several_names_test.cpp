// Several names on the command line: a failure ends that name only, stays
// in view in the window, and leaves its line on standard error; the run
// goes on and ends with "Bye!" and status 1. A list file among the names
// still stops at its first failure; what ends a run at once still does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cleanup/tests/program_run.h"
#include "platform/host/host.h"
#include "tests/support/in_process_run.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"

namespace cleanuptest {
namespace {

using Names = std::vector<std::string>;

constexpr const char* kListing = "keep\r\nFILE Uploaded by: X\r\n";
constexpr const char* kCleaned = "keep\r\n";
const std::string kArchive("PK\x03\x04\x1a\x00\x01\x02", 8);

class SeveralNames : public ProgramRun {
 protected:
  void SetUp() override {
    ProgramRun::SetUp();
    Write("A", kListing);
    Write("B", kListing);
    Write("ARCHIVE", kArchive);
    Write("RO", kListing);
    ASSERT_EQ(::chmod(File("RO").c_str(), 0444), 0);
    Write("LONG", std::string(40000, 'x') + "\r\n");
  }
};

TEST_F(SeveralNames, EachFailureEndsItsNameOnlyAndStaysInView) {
  EXPECT_EQ(RunArguments({"A", "ARCHIVE", "NOSUCH", "RO", "B"}), 1);
  EXPECT_EQ(Read("A"), kCleaned);
  EXPECT_EQ(Read("B"), kCleaned) << "the name after the failures is cleaned";
  EXPECT_EQ(Read("ARCHIVE"), kArchive);
  EXPECT_FALSE(Exists("ARCHIVE.BAK"));
  EXPECT_FALSE(Exists("NOSUCH.BAK"));
  EXPECT_EQ(Read("RO"), kListing);
  EXPECT_EQ(testsupport::StderrText(),
            "dravelt: ARCHIVE: invalid data (error 13)\n"
            "dravelt: NOSUCH: file not found (error 2)\n"
            "dravelt: RO: cannot write the listing (error 75)\n");
  // Every finished or failed name moved up one row, a failure after "Done!"
  // one row more; A has gone over the top. A later line is printed over the
  // counters that row 10 held, and keeps what it does not reach.
  EXPECT_EQ(Text(5, 3, 56), "Backing up ARCHIVE......Invalid data Lines removed:  1");
  EXPECT_TRUE(AttributesAre(5, 3, 38, 0x1B)) << "the reason in the colours of its line";
  EXPECT_EQ(Text(6, 3, 56), "Backing up NOSUCH......File not found" + std::string(17, ' '));
  EXPECT_EQ(Text(7, 3, 29), "Backing up RO......   Done!");
  EXPECT_EQ(Text(8, 2, 78), std::string(77, ' '));
  EXPECT_EQ(Text(9, 3, 29), "Backing up B......   Done! ");
  EXPECT_EQ(Text(10, 3, 56), "Reading line  1                      Lines removed:  1");
  // The trap's message stands where the cursor was, on the bottom border.
  EXPECT_EQ(Text(11, 1, 32), "An error has occured. Error  75 ");
  EXPECT_TRUE(AttributesAre(11, 1, 32, 0x07));
  EXPECT_EQ(Text(20, 1, 5), "Bye! ");
  EXPECT_EQ(CursorRow(), 21);
}

TEST_F(SeveralNames, ALineTooLongEndsThatListingAndLeavesItAsItWas) {
  EXPECT_EQ(RunArguments({"LONG", "A"}), 1);
  EXPECT_EQ(Read("LONG"), std::string(40000, 'x') + "\r\n");
  EXPECT_EQ(Read("A"), kCleaned);
  EXPECT_EQ(testsupport::StderrText().substr(0, 45), "dravelt: LONG: a line is too long (error 5)\n");
  EXPECT_EQ(Text(11, 1, 31), "An error has occured. Error  5 ");
  EXPECT_EQ(Text(20, 1, 5), "Bye! ");
}

// Which names each command line cleans, and how it ends.
TEST_F(SeveralNames, AListFileAmongThemStopsAtItsFirstFailureAndTheRunGoesOn) {
  Write("LIST", "C, NOSUCH, D\r\n");
  const struct {
    Names arguments;
    int status;
    Names cleaned;
    Names untouched;
    bool bye;
    std::string errors;
  } cases[] = {
      {{"A", "@LIST", "B"}, 1, {"A", "C", "B"}, {"D"}, true, "dravelt: NOSUCH: file not found (error 2)\n"},
      {{"A", "@NOLIST", "B"}, 1, {"A", "B"}, {"C", "D"}, true, "dravelt: NOLIST: list file not found (error 53)\n"},
      {{"A", "B"}, 0, {"A", "B"}, {"C", "D"}, true, ""},
      // One argument, and a list file alone, end at their first failure.
      {{"@LIST"}, 1, {"C"}, {"D", "A", "B"}, false, "dravelt: NOSUCH: file not found (error 2)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    for (const char* name : {"A", "B", "C", "D"}) {
      Write(name, kListing);
      ::unlink(File(std::string(name) + ".BAK").c_str());
    }
    EXPECT_EQ(RunArguments(c.arguments), c.status);
    for (const std::string& name : c.cleaned) EXPECT_EQ(Read(name), kCleaned) << name;
    for (const std::string& name : c.untouched) {
      EXPECT_EQ(Read(name), kListing) << name;
      EXPECT_FALSE(Exists(name + ".BAK")) << name;
    }
    EXPECT_EQ(Text(20, 1, 4), c.bye ? "Bye!" : "    ");
    EXPECT_EQ(testsupport::StderrText(), c.errors);
  }
}

// A standard output that takes nothing, and a DOS too old, end the run at
// once however many names are left.
TEST_F(SeveralNames, WhatEndsARunAtOnceStillDoes) {
  {
    testsupport::ScopedHost host;
    platform::CurrentHost().io.stdoutIsConsole = false;
    platform::CurrentHost().io.stdoutSink = [](std::string_view) { return ENOSPC; };
    // Enough lines that the transcript is written while BIG is cleaned.
    std::string big;
    for (int line = 0; line < 1000; ++line) big += "FILE" + std::to_string(line) + ".ZIP\r\n";
    Write("BIG", big);
    EXPECT_EQ(testsupport::RunProgramInProcess(Names{"BIG", "A"}).status, 1);
    EXPECT_EQ(testsupport::StderrText(), "dravelt: write error: no space left on device\n");
    EXPECT_EQ(Read("BIG"), big);
    EXPECT_EQ(Read("A"), kListing) << "no name after it is worked on";
  }
  {
    testsupport::ScopedHost host;
    platform::CurrentHost().dos.version = {2, 0};
    EXPECT_EQ(testsupport::RunProgramInProcess(Names{"A", "B"}).status, 1);
    EXPECT_EQ(testsupport::StderrText(), "dravelt: requires DOS 2.10 or later\n");
    EXPECT_EQ(Read("A"), kListing);
  }
}

}  // namespace
}  // namespace cleanuptest
