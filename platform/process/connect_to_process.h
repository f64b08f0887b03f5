// What the real process brings to its input and output.
#pragma once

#include "platform/process/process_io.h"

namespace platform::process {

// Gives a standard channel the process was started without /dev/null, and
// fills in `io` for this process's standard output and error. Answers
// whether standard output shows the drawn screen (a terminal that can).
bool ConnectStandardChannels(ProcessIo& io);

}  // namespace platform::process
