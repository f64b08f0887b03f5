/*
 * Builds the Answer a failed request returns and keeps the shared DosState in step with it. A host
 * errno passes through Classify(), then, if it is a device failure, through the installed handler,
 * and ends in Fail(), which overwrites the extended error.
 */
#include "platform/dos/dos_failure.h"

#include "platform/dos/dos_state.h"
#include "platform/dos/dos_state_access.h"

namespace platform::dos::failure {

Answer Fail(uint16_t code, uint16_t extended) {
  // Fail(5) answers 5 and stores 5; Fail(5, 39) answers 5 and stores 39.
  Dos().extendedError = extended == 0 ? code : extended;
  return {true, code};
}

Answer FromHostError(int error, errors::Operation operation, bool characterDevice, bool directoryMissing) {
  const errors::Outcome outcome = errors::Classify(error, operation, directoryMissing);
  if (outcome.kind == errors::Outcome::Kind::Critical) {
    // Whatever the handler answers (even "ignore" or "retry"), the request
    // fails: nothing here can repeat a host call that has already failed.
    Dos().deviceFailure = {true, static_cast<uint8_t>(outcome.code), characterDevice};
    // Runs after the failure is recorded but before Fail() stores 83, so a handler asking for the
    // extended error still gets the earlier one.
    if (Dos().criticalErrorHandler != nullptr) Dos().criticalErrorHandler(static_cast<uint8_t>(outcome.code), characterDevice);
    return Fail(errors::kFailOnCriticalError);
  }
  return Fail(outcome.code, outcome.extended);
}

Answer FromCommitError(int error, bool characterDevice) {
  if (error == ENOSPC || error == EDQUOT) return Fail(errors::kAccessDenied, kInsufficientDiskSpace);
  return FromHostError(error, errors::Operation::Other, characterDevice);
}

uint16_t LastExtendedError() { return Dos().extendedError; }

CriticalErrorHandler InstalledHandler() { return Dos().criticalErrorHandler; }
void InstallHandler(CriticalErrorHandler handler) { Dos().criticalErrorHandler = handler; }

}  // namespace platform::dos::failure
