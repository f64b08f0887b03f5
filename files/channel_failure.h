// How the channel operations turn the system's failures into error numbers:
// the usual critical-error handler, the hardware-failure table and the
// refusals of reads, writes and closes.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

namespace files {

// The program's usual critical-error handler: tells the system to fail the
// request. The failure stays recorded in the DOS layer (LastDeviceFailure)
// for the channel operation that made the request.
uint8_t UsualCriticalErrorHandler(uint8_t code, bool characterDevice);
void InstallUsualCriticalErrorHandler();

// Forgets a recorded device failure; done before every channel request.
void ForgetHardwareFailure();
// The number of a recorded device failure (the record is forgotten), and
// that number raised: only where one is recorded.
int16_t TakeRecordedHardwareFailureNumber();
void RaiseRecordedHardwareFailure();
// The error number of the device failure recorded since then, 0 when none
// was (the record is forgotten). Looked at in line, as after every request:
// nearly every one meets none.
inline int16_t TakeHardwareFailureNumber() {
  return platform::dos::LastDeviceFailure().recorded ? TakeRecordedHardwareFailureNumber() : 0;
}
// Raises the recorded device failure's number, if there is one.
inline void RaiseIfHardwareFailure() {
  if (platform::dos::LastDeviceFailure().recorded) RaiseRecordedHardwareFailure();
}

// Whether the last failed request was refused for sharing or locking.
bool IsSharingViolation();
// 70 for a sharing or lock violation, else 75: a refused read, write or close.
int16_t RefusedRequestNumber();
// The number for a failed write-out or close: 61 when the disk is full
// (also found by a commit), else as a refused request.
int16_t FailedWriteNumber();

// A request made on behalf of a channel operation, with the device failure
// it met raised at once.
template <typename Request>
platform::dos::Answer ChannelRequest(Request request) {
  ForgetHardwareFailure();
  const platform::dos::Answer answer = request();
  RaiseIfHardwareFailure();
  return answer;
}

}  // namespace files
