// End to end: the built program over a whole archive of listings, as a
// shell glob, find or cron give it several names. A failure of one name
// (an archive, a missing name, a read-only listing, a line too long) ends
// that name only: the window keeps it in view, standard error gets its
// line, and the run goes on, ends with "Bye!" and status 1. In a real
// terminal the whole final picture is compared; redirected and quiet runs
// the same work without the picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/redirected_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::FinishedRun;
using testsupport::ProgramPath;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using Names = std::vector<std::string>;

const std::string kListing = "FILE.ZIP  12345  A file\r\nFILE.ZIP  Uploaded by: Someone\r\n";
const std::string kCleaned = "FILE.ZIP  12345  A file\r\n";
const std::string kArchive = std::string("PK\x03\x04\x1a\x00\x01\x02", 8) + std::string(3000, '\x33');
const std::string kLongLine = std::string(40000, 'x') + "\r\n";

// Cells a row of the expected picture holds, counted in UTF-8 characters.
size_t CellCount(const std::string& text) {
  size_t cells = 0;
  for (const char byte : text) cells += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return cells;
}

std::string Padded(const std::string& text) { return text + std::string(80 - CellCount(text), ' '); }

std::string Repeated(const std::string& glyph, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += glyph;
  return text;
}

// The final picture of a run of several names: the window with its six
// interior rows (columns 3 to 77), its bottom row, the credits, "Bye!",
// then what the terminal shows below the picture.
std::vector<std::string> WindowPicture(const std::vector<std::string>& interior, const std::string& bottomRow,
                                       const Names& below) {
  std::vector<std::string> rows(3, "");
  rows.push_back("╔[\"Uploaded by:\" Pellacor Ver 1.0]" + Repeated("═", 44) + "╗");
  for (const std::string& text : interior) rows.push_back("║ " + text + std::string(76 - text.size(), ' ') + "║");
  rows.push_back(bottomRow);
  rows.push_back(std::string(18, ' ') + "Strips the uploader lines from file listings.");
  rows.push_back(std::string(26, ' ') + "(555)-010-0142 (555)010-0143");
  while (rows.size() < 19) rows.push_back("");
  rows.push_back("Bye!");
  for (const std::string& line : below) rows.push_back(line);
  while (rows.size() < 25) rows.push_back("");
  for (std::string& row : rows) row = Padded(row);
  return rows;
}

// The rows of `screen` whose text is not the expected one, shown beside it.
std::string RowsDifferingFrom(const testsupport::TerminalScreen& screen, const std::vector<std::string>& expected) {
  std::string differences;
  for (int row = 0; row < 25; ++row) {
    const std::string shown = screen.RowText(row);
    if (shown != expected[static_cast<size_t>(row)]) {
      differences += "row " + std::to_string(row + 1) + ": shown    " + shown + "\n       expected " +
                     expected[static_cast<size_t>(row)] + "\n";
    }
  }
  return differences;
}

const std::string kBottomBorder = "╚" + Repeated("═", 77) + "╝";

// Text at column 40 of row 10 (a "Lines removed:" count) stays under a
// shorter line printed from column 3 later.
std::string OverCounters(const std::string& text) { return text + std::string(37 - text.size(), ' ') + "Lines removed:  1"; }

const std::string kCounters = OverCounters("Reading line  1");

struct FailingName {
  const char* what;
  std::string name;
  std::string content;     // empty: no such file
  bool readOnly;
  std::string errorLine;   // on standard error
  std::vector<std::string> interior;  // the window's rows 5 to 10 at the end
  std::string bottomRow;
};

std::vector<FailingName> FailingNames() {
  const std::string doneA = "Backing up A......   Done!";
  const std::string doneB = "Backing up B......   Done!";
  // A failure after "Done!": the trap's message on the bottom border at the
  // cursor, then the window's rows move up one more.
  const auto trapped = [](const std::string& messages) {
    return messages + Repeated("═", 79 - static_cast<int>(CellCount(messages)) - 1) + "╝";
  };
  return {
      {"an archive", "ZIP", kArchive, false, "dravelt: ZIP: invalid data (error 13)",
       {"", "", doneA, OverCounters("Backing up ZIP......Invalid data"), doneB, kCounters}, kBottomBorder},
      {"a missing name", "GONE", "", false, "dravelt: GONE: file not found (error 2)",
       {"", "", doneA, OverCounters("Backing up GONE......File not found"), doneB, kCounters}, kBottomBorder},
      {"a read-only listing", "RO", kListing, true, "dravelt: RO: cannot write the listing (error 75)",
       {"", doneA, OverCounters("Backing up RO......   Done!"), "", doneB, kCounters},
       trapped("An error has occured. Error  75           ")},
      {"a line too long", "LONG", kLongLine, false, "dravelt: LONG: a line is too long (error 5)",
       {"", doneA, OverCounters("Backing up LONG......   Done!"), "", doneB, kCounters},
       trapped("An error has occured. Error  5            ")},
  };
}

class Archives : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set"; }

  void Prepare(const FailingName& failing) {
    for (const char* name : {"A", "B", "A.BAK", "B.BAK"}) ::unlink(dir_.File(name).c_str());
    WriteFileBytes(dir_.File("A"), kListing);
    WriteFileBytes(dir_.File("B"), kListing);
    ::unlink(dir_.File(failing.name).c_str());
    ::unlink(dir_.File(failing.name + ".BAK").c_str());
    if (!failing.content.empty()) WriteFileBytes(dir_.File(failing.name), failing.content);
    if (failing.readOnly) {
      ASSERT_EQ(::chmod(dir_.File(failing.name).c_str(), 0444), 0);
    }
  }
  // A and B cleaned, the failing name as it was and no backup of it but
  // the read-only listing's, which is made before the refusal.
  void ExpectFiles(const FailingName& failing) {
    EXPECT_EQ(ReadFileBytes(dir_.File("A")), kCleaned);
    EXPECT_EQ(ReadFileBytes(dir_.File("B")), kCleaned);
    EXPECT_EQ(ReadFileBytes(dir_.File("A.BAK")), kListing);
    EXPECT_EQ(ReadFileBytes(dir_.File("B.BAK")), kListing);
    if (!failing.content.empty()) {
      EXPECT_EQ(ReadFileBytes(dir_.File(failing.name)), failing.content);
    }
    const bool backedUp = failing.readOnly || failing.name == "LONG";
    EXPECT_EQ(testsupport::FileExists(dir_.File(failing.name + ".BAK")), backedUp);
    EXPECT_TRUE(testsupport::TemporaryFilesIn(dir_.path()).empty());
  }

  // Runs `argv` in an 80x25 tmux pane in the test's directory, "AFTER"
  // printed once it ends: its status (none: it did not start or end) and
  // the final screen.
  struct TerminalRun {
    std::optional<int> status;
    testsupport::TerminalScreen screen;
  };
  TerminalRun RunInTerminal(std::vector<std::string> argv) const {
    testsupport::TmuxOptions options;
    options.printAfterExit = "AFTER";
    testsupport::TmuxSession session(std::move(argv), dir_.path(), options);
    TerminalRun run;
    if (!session.started()) return run;
    run.status = session.WaitForExit();
    if (run.status.has_value()) run.screen = session.Capture();
    return run;
  }
  void ComparePictures(const std::vector<FailingName>& cases);

  testsupport::TempDir dir_;
};

// Runs `dravelt A BAD B` in tmux for each failing name of `cases` and
// compares the whole final picture.
void Archives::ComparePictures(const std::vector<FailingName>& cases) {
  for (const FailingName& failing : cases) {
    SCOPED_TRACE(failing.what);
    Prepare(failing);
    const TerminalRun run = RunInTerminal({ProgramPath(), "A", failing.name, "B"});
    ASSERT_TRUE(run.status.has_value());
    const testsupport::TerminalScreen& screen = run.screen;
    SCOPED_TRACE(screen.Text());
    EXPECT_EQ(*run.status, 1);
    const std::vector<std::string> expected =
        WindowPicture(failing.interior, failing.bottomRow, {failing.errorLine, "AFTER"});
    EXPECT_EQ(RowsDifferingFrom(screen, expected), "");
    // The reason in the colours of its "Backing up" line; the trap's
    // message grey on black.
    for (int row = 4; row <= 10; ++row) {
      const std::string text = screen.RowText(row);
      for (const char* reason : {"Invalid data", "File not found"}) {
        const size_t at = text.find(reason);
        if (at == std::string::npos) continue;
        const int column = static_cast<int>(CellCount(text.substr(0, at)));
        EXPECT_EQ(screen.cells[static_cast<size_t>(row)][static_cast<size_t>(column)].foreground, 11);
        EXPECT_EQ(screen.cells[static_cast<size_t>(row)][static_cast<size_t>(column)].background, 1);
      }
    }
    if (failing.bottomRow != kBottomBorder) {
      EXPECT_EQ(screen.cells[10][0].foreground, 7);
      EXPECT_EQ(screen.cells[10][0].background, 0);
    }
    EXPECT_EQ(screen.cells[19][0].foreground, 7);
    EXPECT_TRUE(screen.cursorVisible);
    ExpectFiles(failing);
  }
}

TEST_F(Archives, InATerminalEachFailureStaysInThePictureAndTheRunGoesOn) {
  SKIP_WITHOUT_TMUX();
  ComparePictures(FailingNames());
}

// With standard error on the picture's terminal, the lines of all failures
// wait for the end and stand below the picture in order, the prompt below.
TEST_F(Archives, InATerminalTheFailuresLinesStandBelowThePictureInOrder) {
  SKIP_WITHOUT_TMUX();
  WriteFileBytes(dir_.File("A"), kListing);
  WriteFileBytes(dir_.File("ZIP"), kArchive);
  const TerminalRun run = RunInTerminal({ProgramPath(), "GONE", "A", "ZIP"});
  ASSERT_TRUE(run.status.has_value());
  const testsupport::TerminalScreen& screen = run.screen;
  SCOPED_TRACE(screen.Text());
  EXPECT_EQ(*run.status, 1);
  EXPECT_EQ(screen.RowText(19), Padded("Bye!"));
  EXPECT_EQ(screen.RowText(20), Padded("dravelt: GONE: file not found (error 2)"));
  EXPECT_EQ(screen.RowText(21), Padded("dravelt: ZIP: invalid data (error 13)"));
  EXPECT_EQ(screen.RowText(22), Padded("AFTER"));
  EXPECT_EQ(ReadFileBytes(dir_.File("A")), kCleaned);
}

// With more names to come, the last listing's directory sync waits for the
// end, and there it fails: after "Bye!" the trap's message, the line that
// says the rename is not confirmed below the picture, status 1; both
// listings cleaned beside whole backups.
TEST_F(Archives, InATerminalAFailingSyncAtTheEndIsShownAfterBye) {
  SKIP_WITHOUT_TMUX();
  WriteFileBytes(dir_.File("A"), kListing);
  WriteFileBytes(dir_.File("B"), kListing);
  // Each listing syncs its backup, the backup's directory and its rewrite;
  // the seventh sync is the end's, of the directory the last rename waits on.
  const TerminalRun run = RunInTerminal({"env", "DRAVELT_FAULTS=fsync:7:EIO", DRAVELT_FAULTS_BINARY, "A", "B"});
  ASSERT_TRUE(run.status.has_value());
  const testsupport::TerminalScreen& screen = run.screen;
  SCOPED_TRACE(screen.Text());
  EXPECT_EQ(*run.status, 1);
  // The standard-error line is longer than a row: the terminal wraps it.
  const std::string errorLine =
      "dravelt: the listing was replaced but is not confirmed on disk; its backup is whole (error 57)";
  const std::vector<std::string> expected =
      WindowPicture({"", "", "", "Backing up A......   Done!", OverCounters("Backing up B......   Done!"), kCounters},
                    kBottomBorder,
                    {"An error has occured. Error  57", errorLine.substr(0, 80), errorLine.substr(80), "AFTER"});
  EXPECT_EQ(RowsDifferingFrom(screen, expected), "");
  EXPECT_EQ(screen.cells[20][0].foreground, 7) << "the trap's message grey on black";
  EXPECT_EQ(screen.cells[20][0].background, 0);
  for (const char* name : {"A", "B"}) {
    EXPECT_EQ(ReadFileBytes(dir_.File(name)), kCleaned) << name;
    EXPECT_EQ(ReadFileBytes(dir_.File(std::string(name) + ".BAK")), kListing) << name;
  }
  EXPECT_TRUE(testsupport::TemporaryFilesIn(dir_.path()).empty());
}

// The same failing end with standard output redirected, and quiet: the
// transcript ends with "Bye!" and the trap's message, standard error has the
// one line, status 1.
TEST_F(Archives, RedirectedAndQuietAFailingSyncAtTheEndSaysTheSame) {
  const std::string errorLine =
      "dravelt: the listing was replaced but is not confirmed on disk; its backup is whole (error 57)\n";
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "redirected");
    WriteFileBytes(dir_.File("A"), kListing);
    WriteFileBytes(dir_.File("B"), kListing);
    Names arguments = {"A", "B"};
    if (quiet) arguments.insert(arguments.begin(), "-q");
    const FinishedRun run =
        testsupport::RunRedirected(DRAVELT_FAULTS_BINARY, dir_.path(), arguments, {"DRAVELT_FAULTS=fsync:7:EIO"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, errorLine);
    const std::string ending = "Bye!\r\nAn error has occured. Error  57           ";
    if (quiet) {
      EXPECT_EQ(run.output, "");
    } else {
      ASSERT_GE(run.output.size(), ending.size()) << run.output;
      EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending);
    }
    for (const char* name : {"A", "B"}) {
      EXPECT_EQ(ReadFileBytes(dir_.File(name)), kCleaned) << name;
      EXPECT_EQ(ReadFileBytes(dir_.File(std::string(name) + ".BAK")), kListing) << name;
    }
  }
}

TEST_F(Archives, RedirectedAndQuietRunsDoTheSameWorkAndSayTheSame) {
  for (const FailingName& failing : FailingNames()) {
    SCOPED_TRACE(failing.what);
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(quiet ? "quiet" : "redirected");
      Prepare(failing);
      Names arguments = {"A", failing.name, "B"};
      if (quiet) arguments.insert(arguments.begin() + 1, "-q");
      const FinishedRun run = testsupport::RunRedirected(ProgramPath(), dir_.path(), arguments);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.errors, failing.errorLine + "\n");
      if (quiet) {
        EXPECT_EQ(run.output, "");
      } else {
        const size_t failure = run.output.find("Backing up " + failing.name + "......");
        const size_t next = run.output.find("Backing up B......   Done!");
        EXPECT_NE(failure, std::string::npos) << run.output;
        EXPECT_NE(next, std::string::npos) << run.output;
        EXPECT_LT(failure, next);
        EXPECT_EQ(run.output.substr(run.output.size() - 6), "Bye!\r\n");
      }
      ExpectFiles(failing);
    }
  }
}

// Every failure is one line, in the order of the names; a list file among
// them still ends at its first failure, and the run goes on after it.
TEST_F(Archives, SeveralFailuresGiveOneLineEachAndAListFileStopsAtItsFirst) {
  WriteFileBytes(dir_.File("ZIP"), kArchive);
  WriteFileBytes(dir_.File("LIST"), "C, GONE, D\r\n");
  for (const char* name : {"A", "B", "C", "D"}) WriteFileBytes(dir_.File(name), kListing);
  const FinishedRun run =
      testsupport::RunRedirected(ProgramPath(), dir_.path(), {"-q", "ZIP", "A", "@LIST", "NOSUCH", "B"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            "dravelt: ZIP: invalid data (error 13)\n"
            "dravelt: GONE: file not found (error 2)\n"
            "dravelt: NOSUCH: file not found (error 2)\n");
  for (const char* name : {"A", "C", "B"}) EXPECT_EQ(ReadFileBytes(dir_.File(name)), kCleaned) << name;
  EXPECT_EQ(ReadFileBytes(dir_.File("D")), kListing) << "the list file ended at GONE";
  EXPECT_FALSE(testsupport::FileExists(dir_.File("D.BAK")));

  // The list file alone: its first failure ends the run, as it always did.
  for (const char* name : {"C", "D"}) WriteFileBytes(dir_.File(name), kListing);
  const FinishedRun alone = testsupport::RunRedirected(ProgramPath(), dir_.path(), {"@LIST"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.errors, "dravelt: GONE: file not found (error 2)\n");
  EXPECT_EQ(alone.output.find("Bye!"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir_.File("D")), kListing);
}

// A signal still ends a run of several names at once, also after a name
// has failed: here while the run waits for the items of a list file on a
// FIFO, a moment it stays in until the signal comes. The earlier failure's
// line is on standard error already; the names after are not touched.
TEST_F(Archives, ASignalEndsTheRunAtOnceAfterAFailedName) {
  WriteFileBytes(dir_.File("C"), kListing);
  ASSERT_EQ(::mkfifo(dir_.File("FIFO").c_str(), 0600), 0);
  // Held open at both ends: the program's reads wait for items that never come.
  const int fifo = ::open(dir_.File("FIFO").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  testsupport::TempDir outputs;
  const std::string errorPath = outputs.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
  const std::string program = ProgramPath();
  std::vector<char*> argv;
  for (const char* argument : {program.c_str(), "-q", "NOSUCH", "@FIFO", "C"}) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), nullptr), 0);
  posix_spawn_file_actions_destroy(&actions);
  const std::string failureLine = "dravelt: NOSUCH: file not found (error 2)\n";
  for (int wait = 0; wait < 1000 && ReadFileBytes(errorPath) != failureLine; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFileBytes(errorPath), failureLine) << "written when the name failed";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(fifo);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(ReadFileBytes(errorPath), failureLine);
  EXPECT_EQ(ReadFileBytes(dir_.File("C")), kListing);
  EXPECT_FALSE(testsupport::FileExists(dir_.File("C.BAK")));
}

}  // namespace
