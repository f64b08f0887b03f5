// The error numbers the program raises, named once. They are the numbers of
// the BASIC runtime the program was designed on; the error trap shows them.
#pragma once

#include <cstdint>

namespace error_number {

inline constexpr int16_t kIllegalFunctionCall = 5;
inline constexpr int16_t kOverflow = 6;
inline constexpr int16_t kOutOfMemory = 7;
inline constexpr int16_t kOutOfStringSpace = 14;
inline constexpr int16_t kDeviceTimeout = 24;
inline constexpr int16_t kDeviceFault = 25;
inline constexpr int16_t kOutOfPaper = 27;
inline constexpr int16_t kBadFileNameOrNumber = 52;
inline constexpr int16_t kFileNotFound = 53;
inline constexpr int16_t kBadFileMode = 54;
inline constexpr int16_t kFileAlreadyOpen = 55;
inline constexpr int16_t kDeviceIoError = 57;
inline constexpr int16_t kDiskFull = 61;
inline constexpr int16_t kInputPastEnd = 62;
inline constexpr int16_t kBadFileName = 64;
inline constexpr int16_t kTooManyFiles = 67;
inline constexpr int16_t kDeviceUnavailable = 68;
inline constexpr int16_t kPermissionDenied = 70;
inline constexpr int16_t kDiskNotReady = 71;
inline constexpr int16_t kDiskMediaError = 72;
inline constexpr int16_t kAdvancedFeature = 73;
inline constexpr int16_t kPathFileAccessError = 75;
inline constexpr int16_t kPathNotFound = 76;

}  // namespace error_number
