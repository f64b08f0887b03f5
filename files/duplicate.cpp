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
// The DOS codes the duplicator answers with (2 also for an empty name).
using dos::kAccessDenied;
using dos::kCannotMakeEntry;
using dos::kFileNotFound;
using dos::kPathNotFound;
using dos::kSharingViolation;
constexpr int16_t kInsufficientDiskSpace = dos::kInsufficientDiskSpace;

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

// What a failed request tells: its answer, or the extended error where that
// says more (a sharing violation, no room for an entry, a full disk).
int16_t CodeOf(dos::Answer failed) {
  const uint16_t extended = dos::ExtendedError();
  if (failed.value != kAccessDenied || dos::GetVersion().major < 3) return static_cast<int16_t>(failed.value);
  if (extended == kSharingViolation || extended == kCannotMakeEntry ||
      extended == static_cast<uint16_t>(kInsufficientDiskSpace)) {
    return static_cast<int16_t>(extended);
  }
  return static_cast<int16_t>(failed.value);
}

// Copies block by block; a block shorter than a full one is the last.
// Gives 0, or the code of the failure.
int16_t CopyContents(uint16_t source, uint16_t destination) {
  std::array<uint8_t, kCopyBlockSize> copyBuffer;
  for (;;) {
    const dos::Answer read = Checked(dos::Read(source, copyBuffer.data(), kCopyBlockSize));
    if (read.failed) return CodeOf(read);
    if (read.value == 0) return kSuccess;
    const dos::Answer written = Checked(dos::Write(destination, copyBuffer.data(), read.value));
    if (written.failed) return CodeOf(written);
    if (written.value < read.value) return kInsufficientDiskSpace;
    if (read.value < kCopyBlockSize) return kSuccess;
  }
}

// A failure after the source is locked: the backup under way is dropped (the
// earlier one stays whole), the lock given up, and both handles closed.
int16_t GiveUp(int16_t code, uint16_t source, const uint16_t* destination) {
  if (destination != nullptr) {
    dos::DropReplacement(*destination);
    dos::Close(*destination);
  }
  dos::Close(source);
  dos::ReleaseRewriteLock();
  return code;
}

// Everything after the source is open; the source is closed on every path.
// The source stays locked against other runs until its rewrite ends.
int16_t CopyFromOpenSource(uint16_t source, const std::string& destinationName) {
  if (MightBeSourceItself(source, destinationName)) {
    dos::Close(source);
    return kAccessDenied;
  }
  if (const dos::Answer locked = Checked(dos::LockForRewrite(source)); locked.failed) {
    return GiveUp(CodeOf(locked), source, nullptr);
  }
  dos::Stamp stamp;
  if (const dos::Answer got = Checked(dos::GetStamp(source, stamp)); got.failed) {
    return GiveUp(CodeOf(got), source, nullptr);
  }
  const dos::Answer created = Checked(dos::CreateBackup(destinationName, kNormalAttribute));
  if (created.failed) return GiveUp(CodeOf(created), source, nullptr);
  const uint16_t destination = created.value;
  if (const int16_t copied = CopyContents(source, destination); copied != kSuccess) {
    return GiveUp(copied, source, &destination);
  }
  // These two answers are not looked at; a device failure they meet is
  // recorded and drops the backup below.
  dos::Close(source);
  dos::SetStamp(destination, stamp);
  if (Checked(dos::Answer{false, 0}).failed) {
    const int16_t code = static_cast<int16_t>(Checked(dos::Answer{false, 0}).value);
    dos::DropReplacement(destination);
    dos::Close(destination);
    dos::ReleaseRewriteLock();
    return code;
  }
  const dos::Answer closed = Checked(dos::Close(destination));
  if (closed.failed) {
    dos::ReleaseRewriteLock();
    return CodeOf(closed);
  }
  return kSuccess;
}

int16_t Duplicate(std::string_view sourceName, std::string_view destinationName) {
  std::string source;
  std::string destination;
  if (sourceName.empty()) return kFileNotFound;
  if (!CopyName(sourceName, source)) return kPathNotFound;
  if (destinationName.empty()) return kFileNotFound;
  if (!CopyName(destinationName, destination)) return kPathNotFound;

  // Before 3.0 there is no sharing; from 3.0 others may read but not write
  // the source while it is copied.
  const uint8_t mode = dos::GetVersion().major < 3 ? dos::kShareCompatibility : dos::kShareDenyWrite;
  const dos::Answer opened = Checked(dos::OpenSource(source, static_cast<uint8_t>(dos::kAccessRead | mode)));
  if (opened.failed) return CodeOf(opened);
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
