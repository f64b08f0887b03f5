// The duplicator's own critical-error handling: while it is hooked, a
// device failure (recorded by the DOS layer, LastDeviceFailure) lets the
// failing request go on to fail, so it can be reported as a DOS error code.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

namespace files {

// Saves the handler in place, puts CriticalErrorHandler there and forgets
// the recorded device failure.
void HookCriticalError();
// The answer as it is when no failure is recorded; else a failure with the
// recorded failure's DOS error code (critical-error code plus 19).
platform::dos::Answer CheckCriticalError(platform::dos::Answer answer);
// The DOS error code of the device failure recorded since the hook, 0 when
// none was.
int16_t RecordedDeviceFailureCode();
// Puts the saved handler back.
void UnhookCriticalError();
// Tells the system to ignore the failure (action 0); the failing request
// fails all the same.
uint8_t CriticalErrorHandler(uint8_t code, bool characterDevice);

}  // namespace files
