// SIGINT, SIGTERM, SIGHUP end the process with 128 + the signal and give the
// terminal back. Each case runs in a child process.
#include "platform/video/terminal_signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>

#include "platform/process/signal_cleanup.h"
#include "platform/process/signal_report.h"

namespace platform::presenter {
namespace {

struct ChildEnd {
  int exitStatus = -1;
  std::string output;
};

// A child with standard output on a pipe installs the handlers and gets
// `signalNumber`; returns its exit status and what it wrote.
// The cleanup routine writes this mark, so the output shows that it ran first.
void WriteCleanupMark() { [[maybe_unused]] const ssize_t put = ::write(STDOUT_FILENO, "#", 1); }

ChildEnd SignalledChild(int signalNumber, bool restoreTerminal, bool ignoredAtStart = false,
                        std::string_view keptLines = {}) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    if (!keptLines.empty()) ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[0]);
    process::SetLinesForSignal(keptLines);
    if (ignoredAtStart) std::signal(signalNumber, SIG_IGN);
    InstallSignalHandlers();
    SetRestoreTerminalOnSignal(restoreTerminal);
    process::SetSignalCleanup(WriteCleanupMark);
    ::kill(::getpid(), signalNumber);
    ::_exit(99);  // not reached when the handler works
  }
  ::close(pipeEnds[1]);
  ChildEnd end;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) end.output.append(buffer, static_cast<size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  end.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

TEST(TerminalSignals, EndWith128PlusTheSignal) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    for (const bool restore : {true, false}) {
      SCOPED_TRACE(testing::Message() << "signal " << signalNumber << " restore " << restore);
      const ChildEnd end = SignalledChild(signalNumber, restore);
      EXPECT_EQ(end.exitStatus, 128 + signalNumber);
      // The cleanup runs first; a broken pipe gets no restore bytes.
      const bool restores = restore && signalNumber != SIGPIPE;
      EXPECT_EQ(end.output, "#" + (restores ? std::string(SignalRestoreBytes()) : std::string()));
    }
  }
}

// Lines of earlier failures that waited for the end (standard error being
// the picture's terminal) are written after the terminal is given back, so
// a signal later in the run does not lose them.
TEST(TerminalSignals, LinesKeptForTheEndAreWrittenBelowThePicture) {
  const std::string lines = "dravelt: ZIP: invalid data (error 13)\ndravelt: GONE: file not found (error 2)\n";
  const ChildEnd end = SignalledChild(SIGINT, true, false, lines);
  EXPECT_EQ(end.exitStatus, 128 + SIGINT);
  EXPECT_EQ(end.output, "#" + SignalRestoreBytes() + lines);
}

// Under nohup (or as a script's background job) the run goes on; a broken
// pipe still ends it.
TEST(TerminalSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(testing::Message() << "signal " << signalNumber);
    const ChildEnd end = SignalledChild(signalNumber, true, true);
    EXPECT_EQ(end.exitStatus, 99);
    EXPECT_EQ(end.output, "");
  }
  EXPECT_EQ(SignalledChild(SIGPIPE, false, true).exitStatus, 128 + SIGPIPE);
}

TEST(TerminalSignals, AFileSizeLimitSignalIsIgnored) {
  const ChildEnd end = SignalledChild(SIGXFSZ, false);
  EXPECT_EQ(end.exitStatus, 99);  // the child went on past the signal
  EXPECT_EQ(end.output, "");
}

}  // namespace
}  // namespace platform::presenter
