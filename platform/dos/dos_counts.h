// Counting of the DOS requests, for tests that check request sizes.
#pragma once

#include "platform/dos/dos.h"

namespace platform::dos::counts {

void Count(Request request);

}  // namespace platform::dos::counts
