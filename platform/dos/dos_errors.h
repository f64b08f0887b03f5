// How a host errno becomes a DOS answer: a plain error code (with its
// extended error), a device failure for the critical-error handler, or a
// short write.
#pragma once

#include <cstdint>

namespace platform::dos::errors {

// DOS error codes the layer answers with.
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kNoFreeHandle = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kCannotMakeEntry = 82;
constexpr uint16_t kFailOnCriticalError = 83;

// Critical-error codes.
constexpr uint8_t kWriteProtected = 0x00;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kUnknownMedium = 0x07;
constexpr uint8_t kWriteFault = 0x0A;
constexpr uint8_t kReadFault = 0x0B;
constexpr uint8_t kGeneralFailure = 0x0C;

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
