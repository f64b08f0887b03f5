// How the video services and the presenter reach their state: the display,
// the terminal it is shown on and the presenter's session of the installed
// host. The host sets the pointers when it is installed
// (platform/host/host.cpp); nothing here knows the host itself.
#pragma once

namespace platform::video {

struct Display;

namespace state_access {
extern Display* installed;  // the installed host's; null while none is
}

// The display of the installed host: what a write per cell goes to.
inline Display& Shown() { return *state_access::installed; }

}  // namespace platform::video

namespace platform::presenter {

struct Terminal;
struct PresenterState;

namespace state_access {
extern Terminal* terminal;         // the installed host's; null while none is
extern PresenterState* session;
}

// The terminal the installed host's display is shown on, and the session
// drawing it there.
inline const Terminal& Connected() { return *state_access::terminal; }
inline PresenterState& Session() { return *state_access::session; }
inline bool SessionInstalled() { return state_access::session != nullptr; }

}  // namespace platform::presenter
