// The refresh timer: its flag rises when the armed time has passed, only
// through the timer's signal, and the signal fails no blocking call.
#include "platform/video/refresh_timer.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform::presenter {
namespace {

void Pause(long milliseconds) {
  timespec pause{0, milliseconds * 1'000'000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool TimerSignalPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGALRM) == 1;
}

bool TimerArmed() {
  itimerval timer{};
  getitimer(ITIMER_REAL, &timer);
  return timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0;
}

// SIGALRM blocked for the scope: the flag cannot rise while it lasts.
class TimerSignalBlocked {
 public:
  TimerSignalBlocked() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, &before_);
  }
  ~TimerSignalBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// Waits (at most about 10 s, for a loaded machine) for the timer's signal.
bool AwaitTimerSignal() {
  for (int waited = 0; waited < 10'000; ++waited) {
    if (TimerSignalPending()) return true;
    Pause(1);
  }
  return false;
}

TEST(RefreshTimer, TheFlagRisesWhenTheTimerFiresAndNotBefore) {
  ASSERT_TRUE(StartRefreshTimer());
  {
    const TimerSignalBlocked blocked;
    ArmRefreshTimer(1'000'000);
    EXPECT_FALSE(RefreshIntervalOver()) << "arming lowers the flag";
    ASSERT_TRUE(AwaitTimerSignal());
    EXPECT_FALSE(RefreshIntervalOver()) << "only the handler raises it";
  }
  EXPECT_TRUE(RefreshIntervalOver()) << "the signal's handler ran at the unblock";

  ArmRefreshTimer(60'000'000'000ULL);
  EXPECT_FALSE(RefreshIntervalOver());
  EXPECT_TRUE(TimerArmed());
  StopRefreshTimer();
  EXPECT_FALSE(TimerArmed());
  EXPECT_FALSE(RefreshIntervalOver()) << "a stop raises nothing";
}

// The timer's signal comes in the middle of a read from a pipe whose writer
// takes its time: the read goes on and returns the byte.
TEST(RefreshTimer, ABlockingReadIsNotFailedByTheSignal) {
  ASSERT_TRUE(StartRefreshTimer());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(ends[0]);
    Pause(100);
    const char byte = 'x';
    _exit(write(ends[1], &byte, 1) == 1 ? 0 : 1);
  }
  close(ends[1]);
  ArmRefreshTimer(1'000'000);
  char byte = 0;
  const ssize_t got = read(ends[0], &byte, 1);
  const int readError = errno;
  close(ends[0]);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_EQ(got, 1) << "errno " << readError;
  EXPECT_EQ(byte, 'x');
  EXPECT_TRUE(RefreshIntervalOver()) << "the timer fired during the read";
  StopRefreshTimer();
}

}  // namespace
}  // namespace platform::presenter
