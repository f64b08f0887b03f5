// Counting of the DOS requests into DosState::requestCounts.
#pragma once

#include "platform/dos/dos_vocabulary.h"

namespace platform::dos::counts {

void Count(Request request);

}  // namespace platform::dos::counts
