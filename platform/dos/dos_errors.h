// How a host errno becomes a DOS answer: a plain error code (with its
// extended error), a device failure for the critical-error handler, or a
// short write.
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
