#include "files/channel_failure.h"

#include "files/error_number.h"

namespace files {
namespace {

constexpr uint8_t kActionFail = 3;

// Critical-error codes.
constexpr uint8_t kWriteProtected = 0x00;
constexpr uint8_t kUnknownUnit = 0x01;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kUnknownMedium = 0x07;
constexpr uint8_t kOutOfPaper = 0x09;
constexpr uint8_t kWriteFault = 0x0A;

constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kInsufficientDiskSpace = 39;

struct RecordedFailure {
  bool recorded = false;
  uint8_t code = 0;
  bool characterDevice = false;
};
RecordedFailure recordedFailure;

int16_t HardwareFailureNumber(uint8_t code, bool characterDevice) {
  if (IsSharingViolation()) return 70;
  switch (code) {
    case kWriteProtected: return 70;
    case kUnknownUnit: return 68;
    case kNotReady: return characterDevice ? 24 : 71;
    case kUnknownMedium: return characterDevice ? 57 : 72;
    case kOutOfPaper: return 27;
    case kWriteFault: return 25;
    default: return 57;
  }
}

}  // namespace

uint8_t UsualCriticalErrorHandler(uint8_t code, bool characterDevice) {
  recordedFailure = {true, code, characterDevice};
  return kActionFail;
}

void InstallUsualCriticalErrorHandler() {
  platform::dos::SetCriticalErrorHandler(UsualCriticalErrorHandler);
  ForgetHardwareFailure();
}

void ForgetHardwareFailure() { recordedFailure = {}; }

int16_t TakeHardwareFailureNumber() {
  if (!recordedFailure.recorded) return 0;
  const RecordedFailure failure = recordedFailure;
  ForgetHardwareFailure();
  return HardwareFailureNumber(failure.code, failure.characterDevice);
}

void RaiseIfHardwareFailure() {
  const int16_t number = TakeHardwareFailureNumber();
  if (number != 0) RaiseError(number);
}

bool IsSharingViolation() {
  // Systems before 3.0 keep no extended error.
  if (platform::dos::GetVersion().major < 3) return false;
  const uint16_t extended = platform::dos::ExtendedError();
  return extended == kSharingViolation || extended == kLockViolation;
}

int16_t RefusedRequestNumber() { return IsSharingViolation() ? 70 : 75; }

int16_t FailedWriteNumber() {
  // A write-out or commit that found the disk full is a short write.
  if (platform::dos::GetVersion().major >= 3 && platform::dos::ExtendedError() == kInsufficientDiskSpace) return 61;
  return RefusedRequestNumber();
}

}  // namespace files
