#include "files/critical_error_hook.h"

namespace files {
namespace {

platform::dos::CriticalErrorHandler savedHandler = nullptr;
// 0 when no failure was recorded, else the critical-error code plus 1.
uint8_t recordedFailure = 0;

}  // namespace

void HookCriticalError() {
  savedHandler = platform::dos::SetCriticalErrorHandler(CriticalErrorHandler);
  recordedFailure = 0;
}

platform::dos::Answer CheckCriticalError(platform::dos::Answer answer) {
  if (recordedFailure == 0) return answer;
  return {true, static_cast<uint16_t>(recordedFailure + 18)};
}

void UnhookCriticalError() { platform::dos::SetCriticalErrorHandler(savedHandler); }

uint8_t CriticalErrorHandler(uint8_t code, bool /*characterDevice*/) {
  recordedFailure = static_cast<uint8_t>(code + 1);
  return platform::dos::kActionIgnore;
}

}  // namespace files
