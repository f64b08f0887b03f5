// The host call kinds by name, as fault texts and call logs spell them, and
// which of them a fault can strike (all made from host_calls.def).
#pragma once

#include <optional>
#include <string_view>

#include "platform/dos/host_fs.h"

namespace platform::testing {

// "?" for a value that is not a call.
const char* HostCallName(HostCall call);
std::optional<HostCall> HostCallNamed(std::string_view name);
// False for the calls that cannot fail on the host (the identities, the umask).
bool HostCallCanFail(HostCall call);

}  // namespace platform::testing
