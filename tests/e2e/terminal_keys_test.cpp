// End to end in a real terminal (tmux, 80x25) under an interactive shell
// with job control: keys typed during a run stay out of the picture and
// are left for the shell, and a run stopped with Ctrl-Z and continued with
// fg shows its whole picture again. Each run cleans two listings named in a
// list file that is a FIFO, so the test decides when the run goes on; its
// final screen is compared whole with the same run left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::ProgramPath;
using testsupport::TerminalScreen;
using testsupport::TmuxSession;

const std::string kListing = "A.ZIP  1200  First\r\nA.ZIP  Uploaded by: Someone\r\nB.ZIP  3400  Second\r\n";
const std::string kCleaned = "A.ZIP  1200  First\r\nB.ZIP  3400  Second\r\n";
const std::string kStatusCommand = "echo \"status $?\"";
const std::string kTypedAhead = "typed ahead";

enum class DuringTheRun { Nothing, TypeKeys, StopAndContinue };

std::string Directory(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  return true;
}

// The screen's rows without their trailing blanks, one line each.
std::string Lines(const TerminalScreen& screen) {
  std::string lines;
  for (int row = 0; row < static_cast<int>(screen.cells.size()); ++row) {
    std::string text = screen.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    lines += text + "\n";
  }
  return lines;
}

bool Contains(const TerminalScreen& screen, const std::string& text) {
  return Lines(screen).find(text) != std::string::npos;
}

// The first cell where two screens differ, or "" when they are the same
// (glyphs, colours, blinking and the cursor).
std::string FirstDifference(const TerminalScreen& a, const TerminalScreen& b) {
  if (a.cells.size() != b.cells.size()) return "row count";
  for (size_t row = 0; row < a.cells.size(); ++row) {
    for (size_t column = 0; column < a.cells[row].size() && column < b.cells[row].size(); ++column) {
      const testsupport::TerminalCell& x = a.cells[row][column];
      const testsupport::TerminalCell& y = b.cells[row][column];
      if (x.glyph != y.glyph || x.foreground != y.foreground || x.background != y.background || x.blink != y.blink) {
        return "row " + std::to_string(row) + " column " + std::to_string(column) + ": '" + x.glyph + "' vs '" +
               y.glyph + "'";
      }
    }
  }
  if (a.cursorRow != b.cursorRow || a.cursorColumn != b.cursorColumn || a.cursorVisible != b.cursorVisible) {
    return "cursor";
  }
  return "";
}

struct ShellRun {
  TerminalScreen final;
  TerminalScreen stopped;  // while stopped (StopAndContinue only)
  bool listingsCleaned = false;
  bool backupsWhole = false;
};

ShellRun RunUnderShell(DuringTheRun during) {
  ShellRun result;
  testsupport::TempDir directory;
  for (const char* name : {"DIR20", "DIR21"}) testsupport::WriteFileBytes(directory.File(name), kListing);
  const std::string list = directory.File("LIST");
  EXPECT_EQ(::mkfifo(list.c_str(), 0600), 0);
  // Held open at both ends: the run's open does not wait, and its reads
  // wait until the test writes a name or closes its end.
  const int names = ::open(list.c_str(), O_RDWR | O_CLOEXEC);  // not inherited by tmux
  EXPECT_GE(names, 0);
  auto feed = [&](const std::string& text) {
    EXPECT_EQ(::write(names, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };

  TmuxSession session({"env", "PS1=$ ", "HISTFILE=/dev/null", "PATH=" + Directory(ProgramPath()) + ":/usr/bin:/bin",
                       "bash", "--norc", "--noprofile", "-i"},
                      directory.path());
  EXPECT_TRUE(session.started());
  EXPECT_TRUE(session.WaitForText("$ "));
  session.Type("dravelt @LIST");
  session.Press({"Enter"});
  EXPECT_TRUE(session.WaitForText("Strips the uploader"));
  feed("DIR20\r\n");
  // DIR20 done: the run now waits for the next name.
  EXPECT_TRUE(WaitFor([&] { return testsupport::ReadFileBytes(directory.File("DIR20")) == kCleaned; }));

  switch (during) {
    case DuringTheRun::Nothing:
      break;
    case DuringTheRun::TypeKeys:
      // A command and the start of another, for the shell after the run.
      session.Type(kStatusCommand);
      session.Press({"Enter"});
      session.Type(kTypedAhead);
      // The terminal takes typed keys in a moment of its own: let them meet
      // the run's modes before it goes on and ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      break;
    case DuringTheRun::StopAndContinue:
      session.Press({"C-z"});
      EXPECT_TRUE(session.WaitForText("Stopped"));
      result.stopped = session.Capture();
      session.Type("fg");
      session.Press({"Enter"});
      // The picture comes back whole: the shell's lines are cleared away.
      EXPECT_TRUE(WaitFor([&] { return !Contains(session.Capture(), "Stopped"); })) << session.Capture().Text();
      break;
  }
  feed("DIR21\r\n");
  ::close(names);
  EXPECT_TRUE(session.WaitForText("Bye!"));
  if (during != DuringTheRun::TypeKeys) {
    EXPECT_TRUE(WaitFor([&] { return Contains(session.Capture(), "Bye!\n$\n"); }));
    session.Type(kStatusCommand);
    session.Press({"Enter"});
    session.Type(kTypedAhead);
  }
  EXPECT_TRUE(session.WaitForText("$ " + kTypedAhead)) << session.Capture().Text();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the shell's last bytes
  result.final = session.Capture();
  result.listingsCleaned = testsupport::ReadFileBytes(directory.File("DIR20")) == kCleaned &&
                           testsupport::ReadFileBytes(directory.File("DIR21")) == kCleaned;
  result.backupsWhole = testsupport::ReadFileBytes(directory.File("DIR20.BAK")) == kListing &&
                        testsupport::ReadFileBytes(directory.File("DIR21.BAK")) == kListing;
  return result;
}

class ShellTerminal : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TMUX();
    if (ProgramPath().empty()) GTEST_SKIP() << "DRAVELT_BINARY is not set";
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  }
};

TEST_F(ShellTerminal, KeysTypedDuringARunStayOutOfThePictureAndGoToTheShell) {
  const ShellRun alone = RunUnderShell(DuringTheRun::Nothing);
  const ShellRun typed = RunUnderShell(DuringTheRun::TypeKeys);
  SCOPED_TRACE("left alone:\n" + alone.final.Text() + "\nkeys typed:\n" + typed.final.Text());
  EXPECT_TRUE(typed.listingsCleaned);
  EXPECT_TRUE(typed.backupsWhole);
  // The shell ran the command typed ahead (status 0) and holds the rest on
  // its prompt, exactly as when they were typed after the run.
  EXPECT_TRUE(Contains(alone.final, "Bye!\n$ " + kStatusCommand + "\nstatus 0\n$ " + kTypedAhead + "\n"));
  EXPECT_EQ(FirstDifference(typed.final, alone.final), "");
}

TEST_F(ShellTerminal, CtrlZAndFgBringTheWholePictureBack) {
  const ShellRun alone = RunUnderShell(DuringTheRun::Nothing);
  const ShellRun stopped = RunUnderShell(DuringTheRun::StopAndContinue);
  SCOPED_TRACE("stopped:\n" + stopped.stopped.Text() + "\nleft alone:\n" + alone.final.Text() +
               "\nstopped and continued:\n" + stopped.final.Text());
  // Stopped: the terminal given back as at an ending, the shell writing
  // below the picture.
  EXPECT_TRUE(stopped.stopped.cursorVisible);
  int stoppedRow = -1;
  for (int row = 0; row < static_cast<int>(stopped.stopped.cells.size()); ++row) {
    if (stopped.stopped.RowText(row).find("Stopped") != std::string::npos) stoppedRow = row;
  }
  EXPECT_GE(stoppedRow, 13) << "below the credits of the picture";
  EXPECT_EQ(stopped.stopped.RowText(11).substr(18, 45), "Strips the uploader lines from file listings.");
  EXPECT_TRUE(stopped.listingsCleaned);
  EXPECT_TRUE(stopped.backupsWhole);
  EXPECT_EQ(FirstDifference(stopped.final, alone.final), "");
}

}  // namespace
