// The failing side of every request: records the extended error and hands
// device failures to the installed critical-error handler first.
#pragma once

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_vocabulary.h"

namespace platform::dos::failure {

// A plain failure with `code` (and the extended error, 0: the code itself).
Answer Fail(uint16_t code, uint16_t extended = 0);

// The answer to a host errno (short writes are the caller's to handle).
Answer FromHostError(int error, errors::Operation operation, bool characterDevice = false,
                     bool directoryMissing = false);

// The answer to a commit step (fsync, close, rename) that failed: a full
// disk or quota is told apart (extended error 39) from other failures.
Answer FromCommitError(int error, bool characterDevice = false);

uint16_t LastExtendedError();

CriticalErrorHandler InstalledHandler();
void InstallHandler(CriticalErrorHandler handler);

}  // namespace platform::dos::failure
