// The duplicator's own critical-error handling: while it is hooked, a
// device failure is recorded (as its critical-error code plus 1) and the
// failing request goes on to fail, so it can be reported as a DOS error code.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

namespace files {

// Saves the handler in place, puts CriticalErrorHandler there and clears
// the recorded failure.
void HookCriticalError();
// The answer as it is when no failure is recorded; else a failure with the
// recorded failure's DOS error code (critical-error code plus 19).
platform::dos::Answer CheckCriticalError(platform::dos::Answer answer);
// Puts the saved handler back.
void UnhookCriticalError();
// Records the failure and tells the system to ignore it (action 0).
uint8_t CriticalErrorHandler(uint8_t code, bool characterDevice);

}  // namespace files
