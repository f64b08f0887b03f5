/*
 * Sorts a host errno into a plain answer, a critical device fault or a short write through one
 * switch, keeping no state. The operation matters only for the full-disk group and EIO, and the
 * missing directory only for ENOENT.
 */
#include "platform/dos/dos_errors.h"

#include <cerrno>

namespace platform::dos::errors {
namespace {

Outcome Plain(uint16_t code, uint16_t extended = 0) {
  // An extended error of 0 repeats the code: EACCES gives access denied twice, while EBUSY gives
  // access denied with a sharing violation behind it.
  return {Outcome::Kind::Answer, code, extended == 0 ? code : extended};
}

Outcome Critical(uint8_t code) { return {Outcome::Kind::Critical, code, kFailOnCriticalError}; }

uint8_t InputOutputFault(Operation operation) {
  switch (operation) {
    case Operation::Write: return kWriteFault;
    case Operation::Read: return kReadFault;
    default: return kGeneralFailure;
  }
}

}  // namespace

Outcome Classify(int error, Operation operation, bool directoryMissing) {
  switch (error) {
    case ENOENT: return Plain(directoryMissing ? kPathNotFound : kFileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return Plain(kPathNotFound);
    case EACCES:
    case EPERM:
    case EISDIR: return Plain(kAccessDenied);
    case EMFILE:
    case ENFILE: return Plain(kNoFreeHandle);
    case ETXTBSY:
    case EBUSY: return Plain(kAccessDenied, kSharingViolation);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // Both codes are zero here, so a caller must test the kind before using them.
      if (operation == Operation::Write) return {Outcome::Kind::ShortWrite, 0, 0};
      if (operation == Operation::Create) return Plain(kAccessDenied, kCannotMakeEntry);
      return Plain(kAccessDenied);
    case EROFS: return Critical(kWriteProtected);
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return Critical(kNotReady);
    case EMEDIUMTYPE: return Critical(kUnknownMedium);
    case EIO: return Critical(InputOutputFault(operation));
    default: return Plain(kAccessDenied);  // nothing better to tell the program
  }
}

}  // namespace platform::dos::errors
