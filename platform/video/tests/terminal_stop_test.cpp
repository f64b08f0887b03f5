// The terminal's input modes while the picture is shown, at an ending
// signal, and across Ctrl-Z and the continuation, on a real pseudo-terminal.
// The program under test runs as the foreground job of the terminal's own
// session (a grandchild: a job stops on SIGTSTP only when its process group
// has a parent outside it in the same session).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/process/terminal_input.h"
#include "platform/video/terminal_signals.h"

namespace platform::presenter {
namespace {

// What the job reports by its exit status; each failed check has its bit.
enum JobCheck : int {
  kNotQuieted = 1,           // echo or canonical input still on after the take
  kNoRedrawAsked = 2,        // the continuation did not ask for a redraw
  kNotQuietedAgain = 4,      // the modes were not taken again after it
  kTypedAheadLost = 8,       // the keys typed meanwhile did not reach a read
  kSetupFailed = 64,
};

constexpr tcflag_t kQuieted = ECHO | ICANON;

bool ModesQuiet(int fd) {
  termios modes{};
  return ::tcgetattr(fd, &modes) == 0 && (modes.c_lflag & kQuieted) == 0 && (modes.c_lflag & ISIG) != 0;
}

// Keys "typed" at the terminal: written at the pseudo-terminal's far end;
// back once the line discipline has taken them (input that is not
// canonical is readable at once), so they met the modes in force now.
void TypeKeys(int master, int terminal, const char* keys) {
  [[maybe_unused]] const ssize_t put = ::write(master, keys, 5);
  pollfd ready{terminal, POLLIN, 0};
  ::poll(&ready, 1, 2000);
}

std::string ReadTyped(int terminal) {
  pollfd ready{terminal, POLLIN, 0};
  if (::poll(&ready, 1, 2000) != 1) return "";
  char buffer[64];
  const ssize_t got = ::read(terminal, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
}

// The job: draws nothing, but takes the terminal as the presenter does, has
// keys typed, then meets `signalNumber`.
[[noreturn]] void RunJob(int master, int terminal, int signalNumber) {
  ::dup2(terminal, STDOUT_FILENO);
  InstallSignalHandlers();
  SetRestoreTerminalOnSignal(true);
  int failed = 0;
  if (!process::QuietTerminalInput(STDOUT_FILENO) || !ModesQuiet(terminal)) failed |= kNotQuieted;
  TypeKeys(master, terminal, "typed");
  ::raise(signalNumber);  // SIGTERM ends here
  if (!TakeRedrawRequest()) failed |= kNoRedrawAsked;
  if (!ModesQuiet(terminal)) failed |= kNotQuietedAgain;
  process::GiveTerminalInputBack();
  if (ReadTyped(terminal) != "typed") failed |= kTypedAheadLost;
  ::_exit(failed);
}

struct SessionEnd {
  int jobStatus = -1;        // the job's exit status, or 128 + the signal that ended it
  bool stopped = false;      // the job stopped (and was then continued)
  bool echoWhileStopped = false;  // the terminal's modes as the job left them while stopped
  bool echoAtTheEnd = false;      // and after its end
  std::string written;       // everything that reached the terminal
};

// A session on a fresh pseudo-terminal, the job in the foreground.
SessionEnd RunSession(int signalNumber) {
  SessionEnd end;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return end;
  const std::string terminalName = ::ptsname(master);
  int report[2];
  if (::pipe(report) != 0) return end;
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::close(report[0]);
    ::setsid();
    const int terminal = ::open(terminalName.c_str(), O_RDWR);  // becomes the controlling terminal
    termios modes{};
    ::tcgetattr(terminal, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes as written
    ::tcsetattr(terminal, TCSANOW, &modes);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      ::tcsetpgrp(terminal, ::getpid());
      signal(SIGTTOU, SIG_DFL);
      RunJob(master, terminal, signalNumber);
    }
    ::setpgid(job, job);
    int status = 0;
    char stopped = 0;
    char echo = 0;
    ::waitpid(job, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      stopped = 1;
      termios left{};
      ::tcgetattr(terminal, &left);
      echo = (left.c_lflag & kQuieted) == kQuieted ? 1 : 0;
      ::kill(job, SIGCONT);
      ::waitpid(job, &status, 0);
    }
    const char jobStatus = static_cast<char>(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    termios left{};
    ::tcgetattr(terminal, &left);
    const char echoAtTheEnd = (left.c_lflag & kQuieted) == kQuieted ? 1 : 0;
    const char message[4] = {jobStatus, stopped, echo, echoAtTheEnd};
    [[maybe_unused]] const ssize_t put = ::write(report[1], message, sizeof message);
    ::_exit(0);
  }
  ::close(report[1]);
  char message[4] = {};
  if (::read(report[0], message, sizeof message) == 4) {
    end.jobStatus = static_cast<unsigned char>(message[0]);
    end.stopped = message[1] != 0;
    end.echoWhileStopped = message[2] != 0;
    end.echoAtTheEnd = message[3] != 0;
  }
  ::close(report[0]);
  ::waitpid(leader, nullptr, 0);
  pollfd ready{master, POLLIN, 0};
  char buffer[512];
  while (::poll(&ready, 1, 0) == 1) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    end.written.append(buffer, static_cast<size_t>(got));
  }
  ::close(master);
  return end;
}

TEST(TerminalStop, CtrlZGivesTheTerminalBackAndTheContinuationTakesItAgain) {
  const SessionEnd end = RunSession(SIGTSTP);
  ASSERT_TRUE(end.stopped);
  EXPECT_TRUE(end.echoWhileStopped) << "echo and canonical input back while stopped";
  EXPECT_EQ(end.jobStatus, 0) << "failed checks (bits): " << end.jobStatus;
  EXPECT_TRUE(end.echoAtTheEnd);
  // Restored as at an ending, and the keys typed while quiet never echoed.
  EXPECT_EQ(end.written, SignalRestoreBytes());
}

TEST(TerminalStop, AnEndingSignalPutsTheModesBack) {
  const SessionEnd end = RunSession(SIGTERM);
  EXPECT_FALSE(end.stopped);
  EXPECT_EQ(end.jobStatus, 128 + SIGTERM);
  EXPECT_TRUE(end.echoAtTheEnd) << "echo and canonical input back";
  EXPECT_EQ(end.written, SignalRestoreBytes());
}

}  // namespace
}  // namespace platform::presenter
