// DuplicateFile: a byte-for-byte copy with the source's time stamp, made
// with the DOS requests directly; every failure comes back as a DOS error code.
#include "files/duplicate.h"

#include <array>
#include <string>

#include "files/critical_error_hook.h"
#include "platform/dos/dos.h"

namespace files {
namespace {

namespace dos = platform::dos;

constexpr uint16_t kCopyBlockSize = 1024;
// Names are used whole up to the host's path limit.
constexpr size_t kLongestName = 4095;
constexpr uint16_t kNormalAttribute = 0;

constexpr int16_t kSuccess = 0;
// The duplicator's own answer for every failure after the source is open.
constexpr int16_t kCopyFailed = 2;
using dos::kAccessDenied;
using dos::kPathNotFound;

// A name as the system gets it: up to a zero byte, if it holds one.
// False when it is too long for the host.
bool CopyName(std::string_view name, std::string& buffer) {
  buffer.assign(name.substr(0, name.find('\0')));
  return buffer.size() <= kLongestName;
}

// The result of a request, with a device failure recorded so far counted in.
dos::Answer Checked(dos::Answer answer) { return CheckCriticalError(answer); }

// A destination that is the source itself (another name or a link of it)
// would be emptied by the create before a byte is copied. When either file
// cannot be examined, it might be: refuse rather than risk the source.
bool MightBeSourceItself(uint16_t sourceHandle, const std::string& destination) {
  dos::FileIdentity source;
  if (!dos::IdentityOfHandle(sourceHandle, source)) return true;
  dos::FileIdentity target;
  switch (dos::ExamineName(destination, target)) {
    case dos::NameLookup::NoSuchFile:
      return false;
    case dos::NameLookup::Found:
      return source == target;
    case dos::NameLookup::Unknown:
      break;
  }
  return true;
}

// Copies block by block; a block shorter than a full one is the last.
bool CopyContents(uint16_t source, uint16_t destination) {
  std::array<uint8_t, kCopyBlockSize> copyBuffer;
  for (;;) {
    const dos::Answer read = Checked(dos::Read(source, copyBuffer.data(), kCopyBlockSize));
    if (read.failed) return false;
    if (read.value == 0) return true;
    const dos::Answer written = Checked(dos::Write(destination, copyBuffer.data(), read.value));
    if (written.failed || written.value < read.value) return false;
    if (read.value < kCopyBlockSize) return true;
  }
}

// Everything after the source is open; the source is closed on every path.
int16_t CopyFromOpenSource(uint16_t source, const std::string& destinationName) {
  if (MightBeSourceItself(source, destinationName)) {
    dos::Close(source);
    return kAccessDenied;
  }
  dos::Stamp stamp;
  if (Checked(dos::GetStamp(source, stamp)).failed) {
    dos::Close(source);
    return kCopyFailed;
  }
  const dos::Answer created = Checked(dos::Create(destinationName, kNormalAttribute));
  if (created.failed) {
    dos::Close(source);
    return kCopyFailed;
  }
  const uint16_t destination = created.value;
  if (!CopyContents(source, destination)) {
    dos::Close(destination);
    dos::Close(source);
    return kCopyFailed;
  }
  // These two answers are not looked at; a device failure they meet shows
  // at the destination's close, as the recorded failure stays.
  dos::Close(source);
  dos::SetStamp(destination, stamp);
  const dos::Answer closed = Checked(dos::Close(destination));
  return closed.failed ? static_cast<int16_t>(closed.value) : kSuccess;
}

int16_t Duplicate(std::string_view sourceName, std::string_view destinationName) {
  std::string source;
  std::string destination;
  if (sourceName.empty()) return kCopyFailed;
  if (!CopyName(sourceName, source)) return kPathNotFound;
  if (destinationName.empty()) return kCopyFailed;
  if (!CopyName(destinationName, destination)) return kPathNotFound;

  // Before 3.0 there is no sharing; from 3.0 others may read but not write
  // the source while it is copied.
  const uint8_t mode = dos::GetVersion().major < 3 ? dos::kShareCompatibility : dos::kShareDenyWrite;
  const dos::Answer opened = Checked(dos::OpenSource(source, static_cast<uint8_t>(dos::kAccessRead | mode)));
  if (opened.failed) return static_cast<int16_t>(opened.value);
  return CopyFromOpenSource(opened.value, destination);
}

}  // namespace

int16_t DuplicateFile(std::string_view source, std::string_view destination) {
  HookCriticalError();
  const int16_t result = Duplicate(source, destination);
  UnhookCriticalError();
  return result;
}

}  // namespace files
