// The presenter's refresh interval as a flag a timer raises, so asking
// whether output would be shown reads a flag instead of a clock.
//
// The timer is the process's one-shot real-time interval timer (SIGALRM),
// armed again at every refresh; its handler only stores to the flag. It is
// installed with SA_RESTART, and the program's blocking host calls go on
// after an interrupted call anyway (they are retried on EINTR), so the signal
// fails no call; a child made by fork(2) has no interval timer.
#pragma once

#include <csignal>
#include <cstdint>

namespace platform::presenter {

namespace refresh_timer_detail {
extern volatile sig_atomic_t intervalOver;
}  // namespace refresh_timer_detail

// Installs the timer's handler. False: no timer can be had (the presenter
// then reads the clock).
bool StartRefreshTimer();
// Lowers the flag and has the timer raise it `nanoseconds` from now.
void ArmRefreshTimer(uint64_t nanoseconds);
// Disarms the timer; the flag stays as it is.
void StopRefreshTimer();

// Whether the time the timer was last armed for has passed.
inline bool RefreshIntervalOver() { return refresh_timer_detail::intervalOver != 0; }

}  // namespace platform::presenter
