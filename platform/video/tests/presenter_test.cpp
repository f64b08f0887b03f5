// The presenter on a made-up terminal: what it writes, how often and when.
#include "platform/video/presenter.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/video/terminal_signals.h"
#include "platform/video/tests/fake_terminal.h"
#include "platform/video/video.h"
#include "tests/support/scoped_host.h"

namespace platform::presenter {
namespace {

using videotest::FakeTerminal;

// One element per call of the writer, so its size counts writes as well as keeping their bytes. A
// test moves the clock below by hand.
std::vector<std::string> writes;
uint64_t now = 0;

uint64_t FakeClock() { return now; }

// Whether the presenter has taken over the terminal, as its state says.
bool Active() { return platform::CurrentHost().presenter.active; }

// Takes 1-based positions: row 10, column 3 lies (9 * 80 + 2) * 2 = 1444 bytes into page 0. It
// stores straight into display memory, so nothing is sent until the test asks for a refresh.
void WriteCell(int row1, int column1, uint8_t character, uint8_t attribute) {
  uint8_t* cell = video::Memory() + video::kColourOffset + ((row1 - 1) * 80 + (column1 - 1)) * 2;
  cell[0] = character;
  cell[1] = attribute;
}

// Captures the presenter's output in memory under a hand-driven clock. After StartOn, writes[0] is
// the cursor hide, so a test's first refresh is writes[1].
class PresenterTest : public testing::Test {
 protected:
  void SetUp() override {
    writes.clear();
    now = 1'000'000'000;
  }

  // A terminal of the given traits, the presenter's writes and clock the test's.
  static void Attach(const TerminalTraits& traits = {}) {
    // This only prepares the host's terminal. Start must follow, because it copies the traits into
    // the session.
    Terminal& terminal = platform::CurrentHost().terminal;
    terminal.attached = true;
    // Given traits also stop the presenter from asking the real terminal for its size, so the size
    // stays fixed during a test.
    terminal.traits = traits;
    terminal.writer = [](std::string_view bytes) { writes.emplace_back(bytes); };
    terminal.clock = FakeClock;
    // Keeps Start from installing signal handlers and an exit hook in the test process.
    terminal.ownsProcessEnd = false;
  }

  static void StartOn(const TerminalTraits& traits = {}) {
    Attach(traits);
    platform::CurrentHost().io.stdoutIsConsole = true;
    Start();
  }

  std::string All() const {
    std::string all;
    for (const std::string& write : writes) all += write;
    return all;
  }
};

TEST_F(PresenterTest, HeadlessByDefaultAndEveryCallIsANoOp) {
  EXPECT_FALSE(Active());
  NoteOutput();
  Refresh();
  Beep();
  NoteFullClear();
  Stop();
  EXPECT_TRUE(writes.empty());
}

TEST_F(PresenterTest, StartStaysHeadlessWithoutATerminalAndStandardOutputOnIt) {
  // No terminal attached (as in every test host): the console lives in memory.
  platform::CurrentHost().terminal.ownsProcessEnd = false;
  // Set to true so that the missing terminal is what keeps the presenter inactive.
  platform::CurrentHost().io.stdoutIsConsole = true;
  Start();
  EXPECT_FALSE(Active());
  // A terminal, but standard output redirected away from it.
  Attach();
  platform::CurrentHost().io.stdoutIsConsole = false;
  Start();
  EXPECT_FALSE(Active());
  EXPECT_TRUE(writes.empty());
}

TEST_F(PresenterTest, StartHidesTheCursorAndFirstRefreshDrawsEverything) {
  StartOn();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "\x1b[?25l");
  Refresh();
  ASSERT_EQ(writes.size(), 2u);
  FakeTerminal terminal(25, 80);
  terminal.Feed(writes[1]);
  // 25 * 80 cells: blank ones are drawn as well, since the terminal's content is unknown before
  // the first refresh.
  EXPECT_EQ(terminal.glyphsDrawn(), 2000);
  Refresh();
  EXPECT_EQ(writes.size(), 2u) << "nothing changed, nothing written";
}

// After a stop the shell has written over the picture and shown the cursor.
// The continuation draws the picture as last shown at once, on a cleared
// terminal (the run may be waiting for its input), and the next output
// draws every cell again whatever the refresh interval says. In a child:
// the continuation comes through the real handlers, which write to
// standard output (a pipe here).
TEST_F(PresenterTest, AContinuationRedrawsTheWholePicture) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::close(pipeEnds[0]);
    Attach();
    platform::CurrentHost().terminal.ownsProcessEnd = true;  // the handlers of the real process
    platform::CurrentHost().io.stdoutIsConsole = true;
    Start();
    WriteCell(3, 7, 'p', 0x1E);
    NoteOutput();
    ::raise(SIGCONT);
    writes.clear();
    now += 1'000'000;  // well inside the refresh interval
    NoteOutput();
    int failed = 0;
    if (writes.size() != 1) failed |= 1;
    if (failed == 0) {
      FakeTerminal terminal(25, 80);
      terminal.Feed(writes[0]);
      if (terminal.cursorVisible()) failed |= 2;
      if (terminal.glyphsDrawn() != 2000 || terminal.At(2, 6).glyph != "p") failed |= 4;
    }
    writes.clear();
    NoteOutput();  // once only
    if (!writes.empty()) failed |= 8;
    ::_exit(failed);
  }
  ::close(pipeEnds[1]);
  std::string drawnByTheContinuation;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
    drawnByTheContinuation.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipeEnds[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks of the next output (bits)";
  FakeTerminal terminal(25, 80);
  terminal.Feed("some shell output\x1b[?25h");
  terminal.Feed(drawnByTheContinuation);
  EXPECT_TRUE(terminal.problems().empty());
  EXPECT_FALSE(terminal.cursorVisible());
  EXPECT_EQ(terminal.clears(), 1);
  EXPECT_EQ(terminal.glyphsDrawn(), 17 + 2000);
  EXPECT_EQ(terminal.At(2, 6).glyph, "p");
  EXPECT_EQ(terminal.At(0, 0).glyph, " ") << "the shell's text is gone";
}

TEST_F(PresenterTest, EachRefreshIsOneWriteOfTheChangedCellsOnly) {
  StartOn();
  Refresh();
  for (int column = 1; column <= 80; ++column) WriteCell(10, column, 'x', 0x1E);
  WriteCell(25, 80, 'E', 0x4F);
  Refresh();
  ASSERT_EQ(writes.size(), 3u);
  FakeTerminal terminal(25, 80);
  terminal.Feed(writes[2]);
  EXPECT_TRUE(terminal.problems().empty());
  // The 80 cells of row 10 and the one in the bottom right corner.
  EXPECT_EQ(terminal.glyphsDrawn(), 81);
  EXPECT_EQ(terminal.At(9, 0).glyph, "x");
  EXPECT_EQ(terminal.At(24, 79).glyph, "E");
}

TEST_F(PresenterTest, NoteOutputRefreshesAtMostEverySixtiethOfASecond) {
  StartOn();
  NoteOutput();  // the first output always shows
  ASSERT_EQ(writes.size(), 2u);
  struct Step {
    uint64_t advance;
    bool refreshes;
  };
  // The advances add up between refreshes. The second and third steps together reach exactly the
  // interval, which already refreshes because only a shorter time is held back; the fifth comes
  // 17,666,667 ns after the last refresh.
  const Step steps[] = {
      {0, false},
      {kRefreshIntervalNanoseconds - 1, false},
      {1, true},
      {1'000'000, false},
      {kRefreshIntervalNanoseconds, true},
      {5'000'000'000ULL, true},
  };
  uint8_t character = 'a';
  for (const Step& step : steps) {
    SCOPED_TRACE(step.advance);
    now += step.advance;
    // A new character each time, because a refresh that finds no change writes nothing and would
    // look like one held back.
    WriteCell(1, 1, character++, 0x07);
    const size_t before = writes.size();
    NoteOutput();
    EXPECT_EQ(writes.size() - before, step.refreshes ? 1u : 0u);
  }
}

// Without a clock of the test's the refresh timer paces the refreshes: an
// output shows once the timer has fired after the last refresh, not before.
// The timer's signal is held back while the test looks, so the check does not
// depend on the machine's speed.
TEST_F(PresenterTest, WithoutAGivenClockTheRefreshTimerSaysWhenOutputShows) {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &alarm, &before);
  Attach();
  platform::CurrentHost().terminal.clock = nullptr;
  platform::CurrentHost().io.stdoutIsConsole = true;
  Start();
  NoteOutput();  // the first output always shows, and arms the timer
  ASSERT_EQ(writes.size(), 2u);
  WriteCell(1, 1, 't', 0x07);
  EXPECT_FALSE(RefreshDue());
  NoteOutput();
  EXPECT_EQ(writes.size(), 2u) << "the interval is not over";

  sigset_t pending;
  for (int waited = 0; waited < 10'000; ++waited) {
    sigpending(&pending);
    if (sigismember(&pending, SIGALRM) == 1) break;
    usleep(1000);
  }
  ASSERT_EQ(sigismember(&pending, SIGALRM), 1) << "the timer fired";
  sigprocmask(SIG_UNBLOCK, &alarm, nullptr);  // the handler runs here
  sigprocmask(SIG_BLOCK, &alarm, nullptr);
  EXPECT_TRUE(RefreshDue());
  NoteOutput();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_NE(writes[2].find('t'), std::string::npos);
  EXPECT_FALSE(RefreshDue()) << "the refresh armed the timer again";

  Stop();
  itimerval timer{};
  getitimer(ITIMER_REAL, &timer);
  EXPECT_EQ(timer.it_value.tv_sec, 0);
  EXPECT_EQ(timer.it_value.tv_usec, 0) << "the stop disarms the timer";
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Headless nothing arms the timer.
TEST_F(PresenterTest, HeadlessNoTimerIsArmed) {
  Attach();
  platform::CurrentHost().terminal.clock = nullptr;
  platform::CurrentHost().io.stdoutIsConsole = false;
  Start();
  NoteOutput();
  Refresh();
  itimerval timer{};
  getitimer(ITIMER_REAL, &timer);
  EXPECT_EQ(timer.it_value.tv_sec, 0);
  EXPECT_EQ(timer.it_value.tv_usec, 0);
  EXPECT_TRUE(writes.empty());
}

TEST_F(PresenterTest, RefreshDoesNotWaitForTheInterval) {
  StartOn();
  Refresh();
  WriteCell(2, 2, 'q', 0x07);
  Refresh();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_NE(writes[2].find('q'), std::string::npos);
}

TEST_F(PresenterTest, RetraceDelayRefreshes) {
  StartOn();
  WriteCell(5, 5, 'd', 0x07);
  video::WaitDelayUnits(16);
  // The cursor hide and a single refresh.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[1].find('d'), std::string::npos);
}

std::vector<uint64_t> sleeps;
void RecordSleep(uint64_t nanoseconds) {
  sleeps.push_back(nanoseconds);
  writes.emplace_back("<sleep>");
}

// Retrace delays pace the picture while it is shown, and only then: a
// headless run (no terminal, or standard output away from it, as a quiet
// run makes it) neither refreshes nor sleeps for them.
TEST_F(PresenterTest, RetraceDelaysWaitOnlyWhileThePictureIsShown) {
  struct Case {
    const char* name;
    bool attached;
    bool stdoutOnTheTerminal;
    bool quiet;
    bool shown;
  };
  const Case cases[] = {
      {"shown", true, true, false, true},
      {"no terminal", false, true, false, false},
      {"standard output redirected", true, false, false, false},
      {"quiet", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedHost host;
    writes.clear();
    sleeps.clear();
    Attach();
    platform::CurrentHost().terminal.attached = c.attached;
    platform::CurrentHost().terminal.sleeper = RecordSleep;
    platform::CurrentHost().display.delaysSleep = true;
    platform::CurrentHost().io.stdoutIsConsole = c.stdoutOnTheTerminal;
    if (c.quiet) process::DiscardStdout();
    Start();
    ASSERT_EQ(Active(), c.shown);
    writes.clear();
    WriteCell(5, 5, 'd', 0x07);
    video::WaitDelayUnits(16);
    video::WaitDelayUnits(1);
    EXPECT_EQ(platform::CurrentHost().display.delayUnitsWaited, 17u) << "counted either way";
    if (c.shown) {
      // Each delay shows the picture first, then waits its units.
      ASSERT_EQ(writes.size(), 3u);
      EXPECT_NE(writes[0].find('d'), std::string::npos);
      EXPECT_EQ(writes[1], "<sleep>");
      EXPECT_EQ(writes[2], "<sleep>");
      EXPECT_EQ(sleeps, (std::vector<uint64_t>{16 * kRetraceDelayUnitNanoseconds, kRetraceDelayUnitNanoseconds}));
    } else {
      EXPECT_TRUE(writes.empty());
      EXPECT_TRUE(sleeps.empty());
    }
  }
}

TEST_F(PresenterTest, BeepGoesOutWithTheNextWrite) {
  StartOn();
  Refresh();
  video::Beep();
  // The two writes are the cursor hide and the first refresh; the bell is still pending.
  EXPECT_EQ(writes.size(), 1u + 1u);
  Refresh();
  ASSERT_EQ(writes.size(), 3u);
  // No cell changed, so the bell is the whole write.
  EXPECT_EQ(writes[2], "\a");
  EXPECT_EQ(platform::CurrentHost().display.beeps, 1u);
}

TEST_F(PresenterTest, ClearOfTheWholeScreenBlanksALargerTerminal) {
  // In the order of TerminalTraits: UTF-8, no truecolor, 40 rows, 120 columns.
  StartOn({true, false, 40, 120});
  Refresh();
  // The console clears rows 1-24, then row 25.
  video::ScrollUp(0, 0x0F, 0, 0, 23, 79);
  Refresh();
  EXPECT_EQ(writes.back().find("\x1b[2J"), std::string::npos) << "row 25 still holds the old cells";
  WriteCell(25, 3, 'z', 0x07);
  video::ScrollUp(0, 0x0F, 24, 0, 24, 79);
  Refresh();
  FakeTerminal terminal(40, 120);
  // Only the last write is replayed, so the counts below belong to the refresh after the full
  // clear. Attribute 0x0F maps to bright foreground 97 on background 40.
  terminal.Feed(writes.back());
  EXPECT_EQ(terminal.clears(), 1);
  EXPECT_EQ(terminal.glyphsDrawn(), 2000) << "the whole picture again after the clear";
  EXPECT_EQ(terminal.At(0, 0).sgr, "0;97;40");
}

TEST_F(PresenterTest, PartialBlankIsNoFullClear) {
  StartOn();
  Refresh();
  // Gives the second refresh something to write; otherwise writes.back() would still be the first
  // one.
  WriteCell(1, 1, 'k', 0x07);
  video::ScrollUp(0, 0x07, 5, 0, 24, 79);
  Refresh();
  EXPECT_EQ(writes.back().find("\x1b[2J"), std::string::npos);
}

TEST_F(PresenterTest, StopDrawsResetsAndShowsTheCursorBelowThePicture) {
  StartOn();
  Refresh();
  WriteCell(20, 1, 'B', 0x07);
  video::SetCursorPosition(0, 20, 0);
  video::SetCursorVisible(true);
  Stop();
  ASSERT_EQ(writes.size(), 3u) << "the last refresh and the hand-back in one write";
  // The B in row 20 is the only changed cell and also the lowest drawn one, so the cursor ends in
  // row 21. Attribute 0x07 becomes 37 on 40.
  EXPECT_EQ(writes[2], "\x1b[20;1H\x1b[0;37;40mB\x1b[0m\x1b[21;1H\x1b[?25h");
  EXPECT_FALSE(Active());
  Refresh();
  EXPECT_EQ(writes.size(), 3u);
}

TEST_F(PresenterTest, StopPutsThePromptBelowThePictureNotAtTheBiosCursor) {
  // An error text inside the window leaves the BIOS cursor on row 10; the
  // credits below the window end on row 13.
  WriteCell(10, 3, 'A', 0x07);
  WriteCell(11, 1, 0xC8, 0x1E);
  WriteCell(13, 27, '(', 0x0F);
  video::SetCursorPosition(0, 9, 42);
  StartOn();
  // Without an earlier refresh, Stop draws the whole picture itself. The lowest drawn cell is in
  // row 13, so the prompt goes to row 14, whatever the BIOS cursor says.
  Stop();
  EXPECT_TRUE(All().ends_with("\x1b[0m\x1b[14;1H\x1b[?25h")) << All();
}

TEST_F(PresenterTest, StopOnAShortTerminalScrollsOnceBelowTheLastRow) {
  StartOn({true, false, 20, 60});
  WriteCell(20, 1, 'B', 0x07);
  Stop();
  // Row 20 is both drawn and the terminal's last, so the free line has to come from the line feed.
  EXPECT_TRUE(All().ends_with("\x1b[0m\x1b[20;1H\r\n\x1b[?25h")) << All();
}

TEST_F(PresenterTest, StopLeavesAHiddenCursorHiddenAndKeepsItOnASmallTerminal) {
  StartOn({true, false, 10, 40});
  WriteCell(5, 1, 'x', 0x07);
  video::SetCursorPosition(0, 20, 70);
  // Start has already hidden the terminal's cursor; Stop shows it again only when the display's
  // cursor is visible.
  video::SetCursorVisible(false);
  Stop();
  FakeTerminal terminal(10, 40);
  terminal.Feed(All());
  EXPECT_TRUE(terminal.problems().empty());
  EXPECT_FALSE(terminal.cursorVisible());
  // The x is in row 5 counted from 1, so the row below it is 5 counted from 0. The BIOS cursor at
  // row 20, column 70 lies outside this terminal and plays no part.
  EXPECT_EQ(terminal.cursorRow(), 5);
  EXPECT_EQ(terminal.cursorColumn(), 0);
}

TEST_F(PresenterTest, ASignalPutsThePromptBelowWhatTheLastRefreshShowed) {
  StartOn();
  WriteCell(13, 27, '(', 0x0F);
  Refresh();
  EXPECT_EQ(SignalRestoreBytes(), "\x18\x1b[0m\x1b[14;1H\x1b[?25h");
  // Changes display memory only; the placement for a signal is stored by a refresh.
  WriteCell(20, 1, 'B', 0x07);
  EXPECT_EQ(SignalRestoreBytes(), "\x18\x1b[0m\x1b[14;1H\x1b[?25h") << "only what the terminal shows counts";
  Refresh();
  EXPECT_EQ(SignalRestoreBytes(), "\x18\x1b[0m\x1b[21;1H\x1b[?25h");
}

TEST_F(PresenterTest, NoColourDrawsReverseVideoAndBoldWithoutColourSequences) {
  TerminalTraits traits;
  traits.noColour = true;
  StartOn(traits);
  WriteCell(1, 1, 'W', 0x1E);  // yellow on blue
  WriteCell(1, 2, 'g', 0x07);  // light grey on black
  WriteCell(1, 3, 'F', 0x0F);  // white on black
  WriteCell(1, 4, 'k', 0xF0);  // black on light grey, blinking
  Refresh();
  const std::string drawn = writes.back();
  // Background bits give 7, the bright bit 1 and bit 7 gives 5: 0x1E becomes "0;7;1", 0x07 plain
  // "0", 0x0F "0;1" and 0xF0 "0;7;5". The four cells are neighbours, so one cursor move serves
  // them all, 36 bytes in total.
  EXPECT_EQ(drawn.substr(0, 36), "\x1b[1;1H\x1b[0;7;1mW\x1b[0mg\x1b[0;1mF\x1b[0;7;5mk") << drawn.substr(0, 40);
  FakeTerminal terminal(25, 80);
  terminal.Feed(drawn);
  for (const std::string& sequence : terminal.sequences()) {
    if (sequence.empty() || sequence.back() != 'm') continue;
    // Beginnings of the colour codes 30 to 49, 90 to 97 and 100 to 107, looked for after a
    // semicolon and, except for the last group, at the start of the parameters.
    for (const char* colour : {";3", ";4", ";9", ";10", "[3", "[4", "[9"}) {
      EXPECT_EQ(sequence.find(colour), std::string::npos) << sequence;
    }
  }
}

}  // namespace
}  // namespace platform::presenter
