// End to end: the built program as scripts and cron jobs meet it. Exact
// statuses and streams of command lines, the line on standard error, a
// standard output that takes nothing, quiet runs on a terminal, the files
// a glob brings along (an archive, Ctrl-Z padding, names in another case, a
// read-only listing, a name too long for the host), and a sweep of memory
// limits over the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/pty_run.h"
#include "tests/support/redirected_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

#if defined(__SANITIZE_ADDRESS__)
#define DRAVELT_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAVELT_SANITIZED_BUILD 1
#endif
#endif

namespace {

using testsupport::FileExists;
using testsupport::FinishedRun;
using testsupport::ProgramPath;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using Names = std::vector<std::string>;

const std::string kListing = "FILE.ZIP  12345  A file\r\nFILE.ZIP  Uploaded by: Someone\r\n";
const std::string kCleaned = "FILE.ZIP  12345  A file\r\n";

// A listing of whole lines without those that hold the marker.
std::string Cleaned(const std::string& listing) {
  std::string cleaned;
  size_t from = 0;
  while (from < listing.size()) {
    const size_t end = listing.find("\r\n", from) + 2;
    const std::string line = listing.substr(from, end - from);
    if (line.find("Uploaded by:") == std::string::npos) cleaned += line;
    from = end;
  }
  return cleaned;
}

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set"; }

  FinishedRun Run(const Names& arguments) { return testsupport::RunRedirected(ProgramPath(), dir_.path(), arguments); }
  // Through /bin/sh, for globs and redirections: `script` sees the program as "$0".
  FinishedRun RunShell(const std::string& script) {
    return testsupport::RunRedirected("/bin/sh", dir_.path(), {"-c", script, ProgramPath()});
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::vector<std::string> Temporaries() const { return testsupport::TemporaryFilesIn(dir_.path()); }

  testsupport::TempDir dir_;
};

TEST_F(Scripts, CommandLinesGiveExactStatusesAndStreams) {
  const FinishedRun helpRun = Run({"--help"});
  ASSERT_EQ(helpRun.status, 0);
  ASSERT_EQ(helpRun.output.rfind("Usage: dravelt [OPTION]... LISTING\n", 0), 0u) << helpRun.output;
  const struct {
    Names arguments;
    int status;
    std::string output;  // exact; "*" when the run's transcript is only looked into
    std::string errors;  // exact
    bool cleaned;        // DIR20 afterwards
  } cases[] = {
      {{"--version"}, 0, "dravelt 1.0\n", "", false},
      {{"DIR20", "--version"}, 0, "dravelt 1.0\n", "", false},
      {{"-q", "--help", "DIR20"}, 0, helpRun.output, "", false},
      {{"DIR20", "--force"}, 2, "", "dravelt: unknown option '--force'\nTry 'dravelt --help'.\n", false},
      {{"-x", "-q"}, 2, "", "dravelt: unknown option '-x'\nTry 'dravelt --help'.\n", false},
      {{"-q", "DIR20"}, 0, "", "", true},
      {{"DIR20", "-q"}, 0, "", "", true},
      {{"--quiet", "--", "DIR20"}, 0, "", "", true},
      {{"-q", "nosuch"}, 1, "", "dravelt: nosuch: file not found (error 2)\n", false},
      {{"-q", "@nolist"}, 1, "", "dravelt: nolist: list file not found (error 53)\n", false},
      {{"-q"}, 2, "", "dravelt: no listing named\nTry 'dravelt --help'.\n", false},
      {{"-q", ""}, 2, "", "dravelt: no listing named\nTry 'dravelt --help'.\n", false},
      {{"nosuch"}, 1, "*", "dravelt: nosuch: file not found (error 2)\n", false},
      {{"DIR20", "--"}, 0, "*", "", true},
      {{"--", "-q"}, 1, "*", "dravelt: -q: file not found (error 2)\n", false},
      {{"@"}, 1, "*", "dravelt: no list file named (error 52)\n", false},
      {{"-q", "ro"}, 1, "", "dravelt: ro: cannot write the listing (error 75)\n", false},
  };
  WriteFileBytes(File("RO"), kListing);
  ASSERT_EQ(::chmod(File("RO").c_str(), 0444), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    WriteFileBytes(File("DIR20"), kListing);
    ::unlink(File("DIR20.BAK").c_str());
    ::unlink(File("RO.BAK").c_str());
    const FinishedRun run = Run(c.arguments);
    EXPECT_EQ(run.status, c.status);
    if (c.output != "*") {
      EXPECT_EQ(run.output, c.output);
    } else {
      EXPECT_NE(run.output.find("Strips the uploader lines"), std::string::npos) << run.output;
    }
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(ReadFileBytes(File("DIR20")), c.cleaned ? kCleaned : kListing);
    EXPECT_EQ(FileExists(File("DIR20.BAK")), c.cleaned);
  }
}

// A failed write to standard output ends the run at once with status 1 and
// the line, as GNU tools do; what was under way is dropped.
TEST_F(Scripts, AStandardOutputThatTakesNothingEndsTheRunWithStatus1) {
  std::string big;
  for (int line = 0; line < 3000; ++line) big += "FILE" + std::to_string(line) + ".ZIP  A file\r\n";
  const std::string full = "> /dev/full";
  const std::string closed = ">&-";
  const std::string noSpace = "dravelt: write error: no space left on device\n";
  const struct {
    const char* what;
    std::string listing;
    Names arguments;
    std::string redirection;
    int status;
    std::string errors;
    bool cleaned;
  } cases[] = {
      {"a transcript that fails while the listing is cleaned", big, {"DIR20"}, full, 1, noSpace, false},
      {"a short transcript that fails at the end, the work done", kListing, {"DIR20"}, full, 1, noSpace, true},
      {"the help text", kListing, {"--help"}, full, 1, noSpace, false},
      {"quiet: nothing to write", kListing, {"-q", "DIR20"}, full, 0, "", true},
      // No file the run opens takes the closed channel's number: the
      // transcript goes into none of them.
      {"standard output closed", big, {"DIR20"}, closed, 1, "dravelt: write error: bad file descriptor\n", false},
      {"standard output closed, quiet", big, {"-q", "DIR20"}, closed, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(File("DIR20"), c.listing);
    ::unlink(File("DIR20.BAK").c_str());
    std::string script = "exec \"$0\"";
    for (const std::string& argument : c.arguments) script += " " + argument;
    const FinishedRun run = RunShell(script + " " + c.redirection);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
    if (c.arguments[0] == "--help") continue;
    EXPECT_EQ(ReadFileBytes(File("DIR20")), c.cleaned ? Cleaned(c.listing) : c.listing);
    EXPECT_EQ(ReadFileBytes(File("DIR20.BAK")), c.listing);
    EXPECT_TRUE(Temporaries().empty());
  }
}

TEST_F(Scripts, AnArchiveAmongTheListingsIsLeftAloneWithInvalidData) {
  const std::string archive = std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00\x1a\x00", 12) + std::string(5000, '\x9c') +
                              std::string("\x1a\x00\x01", 3) + std::string(15000, '\x33');
  WriteFileBytes(File("DIR20"), kListing);
  WriteFileBytes(File("DIR20.ZIP"), archive);
  WriteFileBytes(File("DIR20.ZIP.BAK"), "an earlier backup\r\n");
  WriteFileBytes(File("DIR21"), kListing);
  struct stat before {};
  ASSERT_EQ(::stat(File("DIR20.ZIP").c_str(), &before), 0);
  const FinishedRun run = RunShell("exec \"$0\" DIR*");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Backing up DIR20.ZIP......Invalid data\r\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.errors, "dravelt: DIR20.ZIP: invalid data (error 13)\n");
  EXPECT_EQ(ReadFileBytes(File("DIR20")), kCleaned) << "the listing before it is cleaned";
  EXPECT_EQ(ReadFileBytes(File("DIR20.ZIP")), archive) << "the archive is not cut";
  struct stat after {};
  ASSERT_EQ(::stat(File("DIR20.ZIP").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFileBytes(File("DIR20.ZIP.BAK")), "an earlier backup\r\n") << "the earlier backup stays";
  EXPECT_EQ(ReadFileBytes(File("DIR21")), kCleaned) << "the run goes on past the failure";
  EXPECT_TRUE(Temporaries().empty());
}

// Editors of the DOS days padded a text file with Ctrl-Z up to a record's end.
TEST_F(Scripts, AListingPaddedWithCtrlZIsStillCleaned) {
  const std::string padded = kListing + std::string(100, '\x1a');
  WriteFileBytes(File("DIR20"), padded);
  const FinishedRun run = Run({"DIR20"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(ReadFileBytes(File("DIR20")), kCleaned);
  EXPECT_EQ(ReadFileBytes(File("DIR20.BAK")), padded);
}

// One listing, one backup, however its name is written on the command line.
TEST_F(Scripts, TheBackupIsSpelledAsTheListingIsOnTheHost) {
  WriteFileBytes(File("a"), kListing);
  WriteFileBytes(File("b"), kListing);
  const FinishedRun single = Run({"a"});  // upper-cased to A, found as a
  EXPECT_EQ(single.status, 0) << single.errors;
  EXPECT_TRUE(FileExists(File("a.BAK")));
  EXPECT_FALSE(FileExists(File("A.BAK")));
  WriteFileBytes(File("a"), kListing);
  const FinishedRun several = Run({"a", "b"});
  EXPECT_EQ(several.status, 0) << several.errors;
  EXPECT_FALSE(FileExists(File("A.BAK")));
  EXPECT_EQ(ReadFileBytes(File("a.BAK")), kListing);
  EXPECT_EQ(ReadFileBytes(File("a")), kCleaned);
  EXPECT_EQ(ReadFileBytes(File("b")), kCleaned);
}

// A read-only listing is refused (75) after its backup; the backup can be
// replaced by the next run once the listing is writable again.
// Waits for the backup's commit to give it the owner's write bit.
TEST_F(Scripts, AReadOnlyListingLeavesAWritableBackupAndTheNextRunSucceeds) {
  WriteFileBytes(File("DIR20"), kListing);
  ASSERT_EQ(::chmod(File("DIR20").c_str(), 0444), 0);
  const FinishedRun refused = Run({"DIR20"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.errors, "dravelt: DIR20: cannot write the listing (error 75)\n");
  EXPECT_EQ(ReadFileBytes(File("DIR20")), kListing);
  EXPECT_EQ(ReadFileBytes(File("DIR20.BAK")), kListing);
  struct stat backup {};
  ASSERT_EQ(::stat(File("DIR20.BAK").c_str(), &backup), 0);
  EXPECT_NE(backup.st_mode & S_IWUSR, 0u) << "the backup has the owner's write bit";
  ASSERT_EQ(::chmod(File("DIR20").c_str(), 0644), 0);
  const FinishedRun again = Run({"DIR20"});
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(ReadFileBytes(File("DIR20")), kCleaned);
}

TEST_F(Scripts, ABackupNameTooLongForTheHostIsPathNotFound) {
  const std::string name(252, 'N');  // its backup's name is 256 bytes long
  WriteFileBytes(File(name), kListing);
  const FinishedRun run = Run({name});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("......\r\nPath not found\r\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.errors, "dravelt: " + name + ": path not found (error 3)\n");
  EXPECT_EQ(ReadFileBytes(File(name)), kListing);
}

// Quiet on a terminal: not one byte reaches it, and the files end exactly
// as a run without -q leaves them.
TEST_F(Scripts, QuietOnATerminalDrawsNothingAndDoesTheSameWork) {
  testsupport::TempDir loud;
  const std::map<std::string, std::string> files = {{"DIR20", kListing}, {"DIR21", "one\r\nUploaded by: x\r\n"}};
  for (const auto& [name, content] : files) {
    WriteFileBytes(File(name), content);
    WriteFileBytes(loud.File(name), content);
    const struct timespec stamp[2] = {{1'600'000'000, 5}, {1'600'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, File(name).c_str(), stamp, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, loud.File(name).c_str(), stamp, 0), 0);
  }
  const testsupport::TerminalRun quiet =
      testsupport::RunOnTerminal(ProgramPath(), dir_.path(), {"-q", "DIR20", "DIR21"}, {"TERM=xterm-256color"});
  const testsupport::TerminalRun drawn =
      testsupport::RunOnTerminal(ProgramPath(), loud.path(), {"DIR20", "DIR21"}, {"TERM=xterm-256color"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(drawn.status, 0);
  EXPECT_EQ(quiet.output, "") << "nothing is drawn, not even a cursor change";
  EXPECT_NE(drawn.output.find("\x1b[?25l"), std::string::npos);
  for (const auto& [name, content] : files) {
    for (const std::string& file : {name, name + ".BAK"}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(ReadFileBytes(File(file)), ReadFileBytes(loud.File(file)));
      struct stat quietInfo {};
      struct stat loudInfo {};
      ASSERT_EQ(::stat(File(file).c_str(), &quietInfo), 0);
      ASSERT_EQ(::stat(loud.File(file).c_str(), &loudInfo), 0);
      EXPECT_EQ(quietInfo.st_mode, loudInfo.st_mode);
      if (file != name) {
        EXPECT_EQ(quietInfo.st_mtim.tv_sec, loudInfo.st_mtim.tv_sec) << "the backup keeps the stamp";
        EXPECT_EQ(quietInfo.st_mtim.tv_nsec, loudInfo.st_mtim.tv_nsec);
      }
    }
  }
}

// A dry run and a summary on a terminal: the report's lines and not one
// byte of the picture (no cursor change, no colour).
TEST_F(Scripts, DryRunAndSummaryOnATerminalWriteTheirLinesOnly) {
  const struct {
    Names arguments;
    std::string output;
    bool cleaned;
  } cases[] = {
      {{"-n", "DIR20"}, "DIR20:2:FILE.ZIP  Uploaded by: Someone\n", false},
      {{"DIR20", "--summary"}, "DIR20: 1 of 2 lines removed\n", true},
      {{"-s", "-n", "DIR20"}, "DIR20: 1 of 2 lines would be removed\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    WriteFileBytes(File("DIR20"), kListing);
    ::unlink(File("DIR20.BAK").c_str());
    const testsupport::TerminalRun run =
        testsupport::RunOnTerminal(ProgramPath(), dir_.path(), c.arguments, {"TERM=xterm-256color"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(ReadFileBytes(File("DIR20")), c.cleaned ? kCleaned : kListing);
    EXPECT_EQ(FileExists(File("DIR20.BAK")), c.cleaned);
  }
}

// In a real terminal at 80x25: with -q the screen stays as the shell left
// it but for the line of a failure; an unknown option draws nothing either.
TEST_F(Scripts, InATerminalQuietAndRefusedRunsShowOnlyTheirLine) {
  SKIP_WITHOUT_TMUX();
  WriteFileBytes(File("DIR20"), kListing);
  const struct {
    const char* what;
    Names arguments;
    int status;
    Names lines;  // the rows from the top, then "AFTER" where the shell goes on
    bool cleaned;
  } cases[] = {
      {"quiet, completed", {"-q", "DIR20"}, 0, {}, true},
      {"quiet, failed", {"--quiet", "nosuch"}, 1, {"dravelt: nosuch: file not found (error 2)"}, false},
      {"unknown option", {"DIR20", "--force"}, 2, {"dravelt: unknown option '--force'", "Try 'dravelt --help'."},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(File("DIR20"), kListing);
    ::unlink(File("DIR20.BAK").c_str());
    Names argv{ProgramPath()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    testsupport::TmuxOptions options;
    options.printAfterExit = "AFTER";
    testsupport::TmuxSession session(argv, dir_.path(), options);
    ASSERT_TRUE(session.started());
    const std::optional<int> status = session.WaitForExit();
    ASSERT_TRUE(status.has_value());
    const testsupport::TerminalScreen screen = session.Capture();
    SCOPED_TRACE(screen.Text());
    EXPECT_EQ(*status, c.status);
    Names rows = c.lines;
    rows.push_back("AFTER");
    for (size_t row = 0; row < 25; ++row) {
      const std::string expected = row < rows.size() ? rows[row] : "";
      EXPECT_EQ(screen.RowText(static_cast<int>(row)), expected + std::string(80 - expected.size(), ' ')) << row;
    }
    EXPECT_TRUE(screen.cursorVisible);
    EXPECT_EQ(ReadFileBytes(File("DIR20")), c.cleaned ? kCleaned : kListing);
  }
}

// Memory limits over the real program, from where it cannot even be loaded
// to where it completes: it never aborts, never leaves a temporary file,
// always leaves the listing whole, and gives the terminal back.
class MemoryLimits : public Scripts {
 protected:
  void SetUp() override {
#ifdef DRAVELT_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitized build maps far more memory than any limit worth sweeping";
#endif
    Scripts::SetUp();
    for (int line = 0; line < 300; ++line) listing_ += "FILE" + std::to_string(line) + ".ZIP  12345  A file\r\n";
    listing_ += std::string(32000, 'L') + "\r\nFILE.ZIP  Uploaded by: Someone\r\n";
    for (int line = 0; line < 300; ++line) listing_ += "MORE" + std::to_string(line) + ".ZIP  678  Another\r\n";
  }

  std::string Script(int kilobytes) const {
    return "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" DIR20";
  }
  void Prepare() {
    WriteFileBytes(File("DIR20"), listing_);
    WriteFileBytes(File("DIR20.BAK"), "an earlier backup\r\n");
  }
  FinishedRun RunWithLimit(int kilobytes) {
    Prepare();
    return RunShell(Script(kilobytes));
  }
  // Whatever the limit did, the files are as a run may leave them.
  void ExpectFilesWhole() {
    const std::string listing = ReadFileBytes(File("DIR20"));
    const std::string backup = ReadFileBytes(File("DIR20.BAK"));
    EXPECT_TRUE(listing == listing_ || listing == Cleaned(listing_)) << listing.size() << " bytes";
    EXPECT_TRUE(backup == listing_ || backup == "an earlier backup\r\n") << backup.size() << " bytes";
    if (listing != listing_) {
      EXPECT_EQ(backup, listing_);
    }
    EXPECT_TRUE(Temporaries().empty());
  }

  std::string listing_;
};

// A program that could not be loaded (the dynamic loader's own message),
// or that the program itself reports.
bool NeverStarted(const FinishedRun& run) { return run.status == 127 && run.errors.rfind("dravelt: ", 0) != 0; }

TEST_F(MemoryLimits, NoLimitEndsInAnAbortOrLosesTheListing) {
  // The lowest limits, to 16 KB, at which the program is loaded at all and
  // at which its run completes: the sweep goes from just below the one to
  // just above the other, so it meets the program's very first allocations.
  const auto lowestLimitWhere = [this](const auto& holds) {
    int below = 1024;
    int above = 256 * 1024;
    while (above - below > 16) {
      const int middle = (below + above) / 2;
      (holds(RunWithLimit(middle)) ? above : below) = middle;
    }
    return above;
  };
  ASSERT_EQ(RunWithLimit(256 * 1024).status, 0) << "the program runs within 256 MB";
  const int loading = lowestLimitWhere([](const FinishedRun& run) { return !NeverStarted(run); });
  const int completing = lowestLimitWhere([](const FinishedRun& run) { return run.status == 0; });
  std::map<std::string, int> endings;
  for (int kilobytes = loading - 32; kilobytes <= completing + 32; kilobytes += 16) {
    SCOPED_TRACE(testing::Message() << "ulimit -v " << kilobytes);
    const FinishedRun run = RunWithLimit(kilobytes);
    EXPECT_TRUE(run.status == 0 || run.status == 1 || NeverStarted(run)) << run.status << ": " << run.errors;
    if (run.status == 1) {
      EXPECT_EQ(run.errors.rfind("dravelt: ", 0), 0u) << run.errors;
      EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
    }
    ExpectFilesWhole();
    ++endings[run.status == 1 ? run.errors : std::to_string(run.status)];
  }
  std::string seen;
  for (const auto& [ending, count] : endings) seen += std::to_string(count) + " x " + ending + "\n";
  RecordProperty("endings", seen);
  // The sweep went through runs that failed once the work had begun.
  bool failedAtWork = false;
  for (const auto& [ending, count] : endings) failedAtWork |= ending.find("DIR20: ") != std::string::npos;
  EXPECT_TRUE(failedAtWork) << seen;

  // The same limits on a terminal: the cursor is shown again after every
  // run that hid it.
  for (int kilobytes = completing - 384; kilobytes <= completing + 32; kilobytes += 32) {
    SCOPED_TRACE(testing::Message() << "on a terminal, ulimit -v " << kilobytes);
    Prepare();
    const testsupport::TerminalRun run = testsupport::RunOnTerminal(
        "/bin/sh", dir_.path(), {"-c", Script(kilobytes), ProgramPath()}, {"TERM=xterm-256color"});
    EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 127) << run.status;
    const size_t hidden = run.output.rfind("\x1b[?25l");
    const size_t shown = run.output.rfind("\x1b[?25h");
    EXPECT_TRUE(hidden == std::string::npos || (shown != std::string::npos && shown > hidden))
        << "the cursor was left hidden";
    ExpectFilesWhole();
  }
}

}  // namespace
