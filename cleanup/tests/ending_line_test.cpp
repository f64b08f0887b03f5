// The one line a failing run leaves on standard error, for every way a run
// can fail, on the screen and redirected alike; the runs that succeed leave
// none. A write to standard output that fails ends the run at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cleanup/tests/program_run.h"
#include "platform/dos/testing/fault_env.h"
#include "platform/host/host.h"
#include "tests/support/caches.h"
#include "tests/support/screen_dump.h"
#include "tests/support/in_process_run.h"
#include "tests/support/scoped_host.h"
#include "tests/support/temp_dir.h"

namespace cleanuptest {
namespace {

using Names = std::vector<std::string>;

class EndingLine : public ProgramRun {
 protected:
  void SetUp() override {
    ProgramRun::SetUp();
    Write("DIR20", kListing);
  }
  static constexpr const char* kListing = "keep\r\nFILE Uploaded by: X\r\n";
};

TEST_F(EndingLine, EveryFailingEndSaysWhatFailedAndWhere) {
  Write("RO", kListing);
  ASSERT_EQ(::chmod(File("RO").c_str(), 0444), 0);
  Write("SELF", "SELF\r\n");
  Write("BLANKS", "DIR20\r\n   ");
  Write("ZIPS", "DIR20,ARCHIVE.ZIP\r\n");
  Write("ARCHIVE.ZIP", std::string("PK\x03\x04\x1a\x00\x01\x02", 8));
  const std::string escape = "A\x1b[2J\nB";
  const struct {
    const char* what;
    Names arguments;
    int status;
    std::string line;  // without its line end; empty: no line at all
  } cases[] = {
      {"completed", {"dir20"}, 0, ""},
      {"usage", {}, 2, "dravelt: no listing named\nTry 'dravelt --help'."},
      {"error trap on the listing", {"ro"}, 1, "dravelt: ro: cannot write the listing (error 75)"},
      {"error trap on a list file's item", {"@SELF"}, 1, "dravelt: SELF: file already open (error 55)"},
      {"error trap on the list file", {"@BLANKS"}, 1, "dravelt: BLANKS: input past end of file (error 62)"},
      {"failed duplication", {"nosuch"}, 1, "dravelt: nosuch: file not found (error 2)"},
      {"failed duplication in a directory", {"nodir\\dir20"}, 1, "dravelt: nodir\\dir20: path not found (error 3)"},
      {"not a text file, in a list file", {"@ZIPS"}, 1, "dravelt: ARCHIVE.ZIP: invalid data (error 13)"},
      {"missing list file", {"@nolist"}, 1, "dravelt: nolist: list file not found (error 53)"},
      {"missing list file among names", {"DIR20", "@nolist"}, 1, "dravelt: nolist: list file not found (error 53)"},
      {"no list file named", {"@"}, 1, "dravelt: no list file named (error 52)"},
      {"unknown option", {"-x", "DIR20"}, 2, "dravelt: unknown option '-x'\nTry 'dravelt --help'."},
      {"control bytes in the name", {"DIR20", escape}, 1, "dravelt: A?[2J?B: bad file name (error 64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool redirected : {false, true}) {
      SCOPED_TRACE(redirected ? "redirected" : "on the screen");
      Write("DIR20", kListing);
      ::unlink(File("RO.BAK").c_str());
      EXPECT_EQ(RunArguments(c.arguments, redirected), c.status);
      EXPECT_EQ(testsupport::StderrText(), c.line.empty() ? "" : c.line + "\n");
    }
  }
  EXPECT_EQ(Read("ARCHIVE.ZIP"), std::string("PK\x03\x04\x1a\x00\x01\x02", 8));
  EXPECT_FALSE(Exists("ARCHIVE.ZIP.BAK"));
}

TEST_F(EndingLine, ADosVersionTooOldIsSaidOnStandardErrorToo) {
  for (const uint8_t major : {1, 2}) {
    testsupport::ScopedHost caseHost;
    platform::CurrentHost().dos.version = {major, 0};
    EXPECT_EQ(testsupport::RunProgramInProcess("DIR20").status, 1);
    EXPECT_EQ(testsupport::StderrText(), "dravelt: requires DOS 2.10 or later\n");
  }
  EXPECT_FALSE(Exists("DIR20.BAK"));
}

// The first failure is the one reported, once: the program end's close of
// the rewrite it gave up is no second failure, on the screen or off it.
TEST_F(EndingLine, TheFirstFailureIsTheOneReported) {
  // A line too long to read (5) while the rewrite is open; the rewrite is
  // then dropped at the program end, silently.
  const std::string listing = "keep\r\n" + std::string(40000, 'x') + "\r\n";
  Write("DIR20", listing);
  platform::FaultInjectingEnv faults;
  testsupport::CurrentTestHost().Renew();
  platform::CurrentHost().fileSystem.Install(faults, platform::NoCaches());
  platform::CurrentHost().io.stdoutIsConsole = true;
  const testsupport::InProcessRun run = testsupport::RunProgramInProcess("DIR20");
  platform::CurrentHost().fileSystem.Install(platform::PosixEnv(), platform::ShippedCaches());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(testsupport::RowText(10, 19, 50), "An error has occured. Error  5  ");
  EXPECT_EQ(testsupport::ScreenText().find("An error has occured. Error  75"), std::string::npos)
      << testsupport::ScreenText();
  const std::string screen = testsupport::ScreenText();
  const size_t first = screen.find("An error has occured.");
  EXPECT_EQ(screen.find("An error has occured.", first + 1), std::string::npos) << "one message per failure";
  EXPECT_EQ(testsupport::StderrText(), "dravelt: DIR20: a line is too long (error 5)\n");
  EXPECT_EQ(Read("DIR20"), listing);
}

// A listing with a second name is rewritten in place: an error before the
// rewrite first differs from it (the long line) leaves it as it was, not
// cut after the part repeated so far.
TEST_F(EndingLine, AnErrorBeforeTheFirstChangeLeavesAListingRewrittenInPlaceAsItWas) {
  const std::string listing = "keep\r\nkeep too\r\n" + std::string(40000, 'x') + "\r\nUploaded by: A\r\n";
  Write("DIR20", listing);
  ASSERT_EQ(::link(File("DIR20").c_str(), File("SAMEFILE").c_str()), 0);
  const testsupport::InProcessRun run = testsupport::RunProgramInProcess("DIR20");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(testsupport::StderrText(), "dravelt: DIR20: a line is too long (error 5)\n");
  EXPECT_EQ(Read("DIR20"), listing);
  EXPECT_EQ(Read("DIR20.BAK"), listing);
}

// Standard output that takes nothing (a full disk behind it) ends the run
// at the first write that fails, with status 1 and the line; what was under
// way is dropped as after any error.
TEST_F(EndingLine, AFailedWriteToStandardOutputEndsTheRunAtOnce) {
  std::string listing;
  for (int line = 0; line < 2000; ++line) listing += "FILE" + std::to_string(line) + ".ZIP  A file\r\n";
  const struct {
    const char* what;
    std::string listing;
    bool cleaned;  // the failing write came after the work
  } cases[] = {
      {"a transcript longer than the buffer: fails while the listing is cleaned", listing, false},
      {"a short transcript: fails at the end, once the work is done", kListing, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("DIR20", c.listing);
    ::unlink(File("DIR20.BAK").c_str());
    testsupport::CurrentTestHost().Renew();
    int writes = 0;
    platform::CurrentHost().io.stdoutSink = [&writes](std::string_view) {
      ++writes;
      return ENOSPC;
    };
    platform::CurrentHost().io.stdoutIsConsole = false;
    const testsupport::InProcessRun run = testsupport::RunProgramInProcess("DIR20");
    EXPECT_EQ(run.escaped, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(writes, 1) << "nothing is written after the failure";
    EXPECT_EQ(testsupport::StderrText(), "dravelt: write error: no space left on device\n");
    EXPECT_EQ(Read("DIR20"), c.cleaned ? "keep\r\n" : c.listing);
    EXPECT_EQ(Read("DIR20.BAK"), c.listing);
    EXPECT_TRUE(testsupport::TemporaryFilesIn(File("")).empty());
  }
}

TEST_F(EndingLine, HelpOnAStandardOutputThatTakesNothingFails) {
  platform::CurrentHost().io.stdoutSink = [](std::string_view) { return EIO; };
  const testsupport::InProcessRun run = testsupport::RunProgramInProcess("--help");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(testsupport::StderrText(), "dravelt: write error: input/output error\n");
}

// Quiet: nothing drawn, nothing written; the files, the status and the line
// on standard error as without it.
TEST_F(EndingLine, QuietRunsWriteNothingButDoTheSameWork) {
  const struct {
    Names arguments;
    int status;
    std::string line;
  } cases[] = {
      {{"-q", "DIR20"}, 0, ""},
      {{"DIR20", "--quiet", "nosuch"}, 1, "dravelt: nosuch: file not found (error 2)\n"},
      {{"-q"}, 2, "dravelt: no listing named\nTry 'dravelt --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    for (const bool redirected : {false, true}) {
      Write("DIR20", kListing);
      ::unlink(File("DIR20.BAK").c_str());
      EXPECT_EQ(RunArguments(c.arguments, redirected), c.status);
      EXPECT_EQ(Output(), "");
      EXPECT_EQ(testsupport::StderrText(), c.line);
      if (c.status != 2) {
        EXPECT_EQ(Read("DIR20"), "keep\r\n");
        EXPECT_EQ(Read("DIR20.BAK"), kListing);
      }
      EXPECT_FALSE(platform::CurrentHost().presenter.active);
    }
  }
}

}  // namespace
}  // namespace cleanuptest
