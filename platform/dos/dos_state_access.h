// How the DOS layer's services reach what the layer keeps between requests:
// the DosState of the installed host. The host sets the pointer when it is
// installed (platform/host/host.cpp); nothing here knows the host itself.
#pragma once

namespace platform::dos {

struct DosState;

namespace state_access {
extern DosState* installed;  // the installed host's; null while none is
}

// The DOS state of the installed host. There is one while the program runs.
inline DosState& Dos() { return *state_access::installed; }
inline bool DosInstalled() { return state_access::installed != nullptr; }

}  // namespace platform::dos
