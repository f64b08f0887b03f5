// The words the DOS requests speak in, besides the requests themselves
// (dos.h): their answers and error codes, the critical-error codes and the
// handler's answers, the access bits of an open, stamps, the version, file
// identity, and the kinds of request. The layer's modules that only speak of
// these (the error mapping, the state) need nothing more.
#pragma once

#include <cstdint>

namespace platform::dos {

// DOS error codes, as the requests answer them and ExtendedError() gives them.
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kNoFreeHandle = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kInsufficientDiskSpace = 39;
constexpr uint16_t kCannotMakeEntry = 82;
constexpr uint16_t kFailOnCriticalError = 83;

// Critical-error codes, as the critical-error handler gets them.
constexpr uint8_t kWriteProtected = 0x00;
constexpr uint8_t kUnknownUnit = 0x01;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kUnknownMedium = 0x07;
constexpr uint8_t kOutOfPaper = 0x09;
constexpr uint8_t kWriteFault = 0x0A;
constexpr uint8_t kReadFault = 0x0B;
constexpr uint8_t kGeneralFailure = 0x0C;

// The critical-error handler's answers.
constexpr uint8_t kActionIgnore = 0;
constexpr uint8_t kActionRetry = 1;
constexpr uint8_t kActionAbort = 2;
constexpr uint8_t kActionFail = 3;

// What a request answers (see dos.h): on failure `value` is the error code.
struct Answer {
  bool failed;
  uint16_t value;
};

// Access and sharing bits of an open (request 3Dh).
constexpr uint8_t kAccessRead = 0x00;
constexpr uint8_t kAccessWrite = 0x01;
constexpr uint8_t kAccessReadWrite = 0x02;
constexpr uint8_t kShareCompatibility = 0x00;
constexpr uint8_t kShareDenyWrite = 0x20;
constexpr uint8_t kShareDenyNone = 0x40;

// A file's modification time, carried at host precision.
struct Stamp {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

struct Version {
  uint8_t major;
  uint8_t minor;
};

// Critical-error (INT 24h) handler: gets the critical-error code (0-12) and
// whether the failing device is a character device; answers the action
// (0 ignore, 1 retry, 2 abort, 3 fail). Retry and abort are treated as fail.
using CriticalErrorHandler = uint8_t (*)(uint8_t code, bool characterDevice);

// The last device failure the layer met (LastDeviceFailure() in dos.h).
struct DeviceFailure {
  bool recorded = false;
  uint8_t code = 0;  // the critical-error code
  bool characterDevice = false;
};

// The identity (device, inode) of a file, so two names of one file can be
// told to be the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a look at the file a create would replace found (ExamineName() in dos.h).
enum class NameLookup { Found, NoSuchFile, Unknown, UnusableName };

}  // namespace platform::dos
