#include "platform/dos/dos_failure.h"

namespace platform::dos::failure {
namespace {

uint16_t lastExtendedError = 0;
CriticalErrorHandler installedHandler = nullptr;

}  // namespace

Answer Fail(uint16_t code, uint16_t extended) {
  lastExtendedError = extended == 0 ? code : extended;
  return {true, code};
}

Answer FromHostError(int error, errors::Operation operation, bool characterDevice, bool directoryMissing) {
  const errors::Outcome outcome = errors::Classify(error, operation, directoryMissing);
  if (outcome.kind == errors::Outcome::Kind::Critical) {
    // Whatever the handler answers (even "ignore" or "retry"), the request
    // fails: nothing here can repeat a host call that has already failed.
    if (installedHandler != nullptr) installedHandler(static_cast<uint8_t>(outcome.code), characterDevice);
    return Fail(errors::kFailOnCriticalError);
  }
  return Fail(outcome.code, outcome.extended);
}

void SetExtendedError(uint16_t extended) { lastExtendedError = extended; }
uint16_t LastExtendedError() { return lastExtendedError; }

CriticalErrorHandler InstalledHandler() { return installedHandler; }
void InstallHandler(CriticalErrorHandler handler) { installedHandler = handler; }

}  // namespace platform::dos::failure
