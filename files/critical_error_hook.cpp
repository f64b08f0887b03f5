/*
 * Lets device failures pass as failed requests between hook and unhook, and turns the recorded one
 * into a DOS code that replaces even a successful answer.
 */
#include "files/critical_error_hook.h"

namespace files {
namespace {

platform::dos::CriticalErrorHandler savedHandler = nullptr;

}  // namespace

// Only one handler is saved, so each hook needs its unhook before the next.
void HookCriticalError() {
  savedHandler = platform::dos::SetCriticalErrorHandler(CriticalErrorHandler);
  platform::dos::ForgetDeviceFailure();
}

int16_t RecordedDeviceFailureCode() {
  const platform::dos::DeviceFailure failure = platform::dos::LastDeviceFailure();
  // Critical-error code 0 becomes 19, so it stays distinct from the 0 for no failure.
  return failure.recorded ? static_cast<int16_t>(failure.code + 19) : 0;
}

platform::dos::Answer CheckCriticalError(platform::dos::Answer answer) {
  const int16_t code = RecordedDeviceFailureCode();
  if (code == 0) return answer;
  return {true, static_cast<uint16_t>(code)};
}

void UnhookCriticalError() { platform::dos::SetCriticalErrorHandler(savedHandler); }

// The failure itself stays recorded in the DOS layer (LastDeviceFailure).
uint8_t CriticalErrorHandler(uint8_t /*code*/, bool /*characterDevice*/) { return platform::dos::kActionIgnore; }

}  // namespace files
