// How the process services reach the process's input and output: the
// ProcessIo of the installed host. The host sets the pointer when it is
// installed (platform/host/host.cpp); nothing here knows the host itself.
#pragma once

namespace platform::process {

struct ProcessIo;

namespace state_access {
extern ProcessIo* installed;  // the installed host's; null while none is
}

// The installed host's process input and output.
inline ProcessIo& Io() { return *state_access::installed; }

}  // namespace platform::process
