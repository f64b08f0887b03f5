#include "files/channel_failure.h"

#include "base/raised_error.h"

namespace files {
namespace {

using namespace platform::dos;  // the critical-error codes and the handler's answers

int16_t HardwareFailureNumber(uint8_t code, bool characterDevice) {
  if (IsSharingViolation()) return error_number::kPermissionDenied;
  switch (code) {
    case kWriteProtected: return error_number::kPermissionDenied;
    case kUnknownUnit: return error_number::kDeviceUnavailable;
    case kNotReady: return characterDevice ? error_number::kDeviceTimeout : error_number::kDiskNotReady;
    case kUnknownMedium: return characterDevice ? error_number::kDeviceIoError : error_number::kDiskMediaError;
    case kOutOfPaper: return error_number::kOutOfPaper;
    case kWriteFault: return error_number::kDeviceFault;
    default: return error_number::kDeviceIoError;
  }
}

}  // namespace

// The failure itself stays recorded in the DOS layer (LastDeviceFailure).
uint8_t UsualCriticalErrorHandler(uint8_t /*code*/, bool /*characterDevice*/) { return kActionFail; }

void InstallUsualCriticalErrorHandler() {
  platform::dos::SetCriticalErrorHandler(UsualCriticalErrorHandler);
  ForgetHardwareFailure();
}

void ForgetHardwareFailure() { ForgetDeviceFailure(); }

int16_t TakeRecordedHardwareFailureNumber() {
  const DeviceFailure failure = LastDeviceFailure();
  if (!failure.recorded) return 0;
  ForgetHardwareFailure();
  return HardwareFailureNumber(failure.code, failure.characterDevice);
}

void RaiseRecordedHardwareFailure() {
  const int16_t number = TakeRecordedHardwareFailureNumber();
  if (number != 0) RaiseError(number);
}

bool IsSharingViolation() {
  // Systems before 3.0 keep no extended error.
  if (platform::dos::GetVersion().major < 3) return false;
  const uint16_t extended = platform::dos::ExtendedError();
  return extended == kSharingViolation || extended == kLockViolation;
}

int16_t RefusedRequestNumber() {
  return IsSharingViolation() ? error_number::kPermissionDenied : error_number::kPathFileAccessError;
}

int16_t FailedWriteNumber() {
  // A write-out or commit that found the disk full is a short write.
  if (GetVersion().major >= 3 && ExtendedError() == kInsufficientDiskSpace) return error_number::kDiskFull;
  return RefusedRequestNumber();
}

}  // namespace files
