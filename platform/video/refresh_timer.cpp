#include "platform/video/refresh_timer.h"

#include <sys/time.h>

namespace platform::presenter {

namespace refresh_timer_detail {
volatile sig_atomic_t intervalOver = 0;
}  // namespace refresh_timer_detail

namespace {

void RaiseIntervalOver(int) { refresh_timer_detail::intervalOver = 1; }

bool SetTimer(uint64_t nanoseconds) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000ULL);
  timer.it_value.tv_usec = static_cast<suseconds_t>(nanoseconds % 1'000'000'000ULL / 1'000ULL);
  // A time under a microsecond still fires (a zero time would disarm).
  if (nanoseconds != 0 && timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
  return setitimer(ITIMER_REAL, &timer, nullptr) == 0;
}

}  // namespace

bool StartRefreshTimer() {
  struct sigaction action {};
  action.sa_handler = RaiseIntervalOver;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGALRM, &action, nullptr) == 0;
}

void ArmRefreshTimer(uint64_t nanoseconds) {
  // Armed before the flag is lowered: a signal of the timer armed before is
  // delivered by the time setitimer returns, so it cannot raise the flag for
  // the new interval.
  if (!SetTimer(nanoseconds)) {
    refresh_timer_detail::intervalOver = 1;  // no timer: every check finds the interval over
    return;
  }
  refresh_timer_detail::intervalOver = 0;
}

void StopRefreshTimer() { static_cast<void>(SetTimer(0)); }

}  // namespace platform::presenter
