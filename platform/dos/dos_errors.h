// How a host errno becomes a DOS answer, in two halves: Classify() tells
// what an errno means for a request (a plain error code with its extended
// error, a device failure for the critical-error handler, or a short
// write); the failing side of every request (failure::) then records the
// extended error and hands device failures to the installed handler first.
#pragma once

#include <cstdint>

#include "platform/dos/dos_vocabulary.h"

namespace platform::dos::errors {

// The codes are named in dos_vocabulary.h; the layer's own code spells them errors::k...
using dos::kAccessDenied;
using dos::kCannotMakeEntry;
using dos::kFailOnCriticalError;
using dos::kFileNotFound;
using dos::kGeneralFailure;
using dos::kInvalidAccess;
using dos::kInvalidDrive;
using dos::kInvalidHandle;
using dos::kNoFreeHandle;
using dos::kNotReady;
using dos::kPathNotFound;
using dos::kReadFault;
using dos::kSharingViolation;
using dos::kUnknownMedium;
using dos::kWriteFault;
using dos::kWriteProtected;

// The request an errno came from; some errnos mean different things per request.
enum class Operation { Open, Create, Read, Write, Other };

struct Outcome {
  enum class Kind { Answer, Critical, ShortWrite } kind = Kind::Answer;
  uint16_t code = 0;      // the DOS answer (Answer) or the critical-error code (Critical)
  uint16_t extended = 0;  // the extended error of an Answer
};

// `directoryMissing` tells an ENOENT whose directory on the way is missing.
Outcome Classify(int error, Operation operation, bool directoryMissing = false);

}  // namespace platform::dos::errors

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
