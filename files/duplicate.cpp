// DuplicateFile: a byte-for-byte copy with the source's time stamp, made
// with the DOS requests directly; every failure comes back as a DOS error code.
#include "files/duplicate.h"

#include <array>
#include <cstring>
#include <new>
#include <string>

#include "base/processor_features.h"
#include "files/copy_name.h"
#include "files/critical_error_hook.h"
#include "platform/dos/dos.h"

// The text check's 32-byte steps, chosen at run time where the processor has AVX2.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(DRAVELT_NO_VECTOR_PATHS)
#define DRAVELT_WIDE_TEXT_CHECK 1
#include <immintrin.h>
#else
#define DRAVELT_WIDE_TEXT_CHECK 0
#endif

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
constexpr int16_t kInsufficientMemory = 8;
constexpr int16_t kInvalidData = 13;

// The end-of-text mark of a DOS text file: only more of it may follow it.
constexpr uint8_t kEndOfText = 0x1A;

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
// cannot be examined, it might be: refuse rather than risk the source. A
// name that cannot be examined because of what it says is no file at all.
// Gives 0, or the code that refuses the destination.
int16_t RefusalOfDestination(uint16_t sourceHandle, const std::string& destination) {
  dos::FileIdentity source;
  if (!dos::IdentityOfHandle(sourceHandle, source)) return kAccessDenied;
  dos::FileIdentity target;
  switch (dos::ExamineName(destination, target)) {
    case dos::NameLookup::NoSuchFile:
      return kSuccess;
    case dos::NameLookup::Found:
      return source == target ? kAccessDenied : kSuccess;
    case dos::NameLookup::UnusableName:
      return kPathNotFound;
    case dos::NameLookup::Unknown:
      break;
  }
  return kAccessDenied;
}

#if DRAVELT_WIDE_TEXT_CHECK
// Whether the end-of-text mark is among `count` bytes, 32 bytes a compare
// and 256 a step where the processor has AVX2: a block's compares are or-ed
// together and tested once, as the mark is rare (about 100 instructions a
// 1,024-byte block against 147 for a memchr).
__attribute__((target("avx2"))) bool HoldsEndOfTextWide(const uint8_t* bytes, size_t count) {
  const __m256i mark = _mm256_set1_epi8(static_cast<char>(kEndOfText));
  const auto marks = [bytes, mark](size_t at) __attribute__((target("avx2"))) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at)), mark);
  };
  __m256i found = _mm256_setzero_si256();
  if (count == kCopyBlockSize) {
    // A whole block, as all but a copy's last are: a loop of fixed length,
    // unrolled (about 70 instructions a block instead of 100).
#pragma GCC unroll 32
    for (size_t at = 0; at < kCopyBlockSize; at += 32) found = _mm256_or_si256(found, marks(at));
    return _mm256_testz_si256(found, found) == 0;
  }
  size_t at = 0;
  for (; count - at >= 256; at += 256) {
    const __m256i first = _mm256_or_si256(_mm256_or_si256(marks(at), marks(at + 32)),
                                          _mm256_or_si256(marks(at + 64), marks(at + 96)));
    const __m256i second = _mm256_or_si256(_mm256_or_si256(marks(at + 128), marks(at + 160)),
                                           _mm256_or_si256(marks(at + 192), marks(at + 224)));
    found = _mm256_or_si256(found, _mm256_or_si256(first, second));
  }
  for (; count - at >= 32; at += 32) found = _mm256_or_si256(found, marks(at));
  if (_mm256_testz_si256(found, found) == 0) return true;
  for (; at < count; ++at) {
    if (bytes[at] == kEndOfText) return true;
  }
  return false;
}

const bool wideTextCheck = ProcessorHasAvx2();
#endif

bool HoldsEndOfText(const uint8_t* bytes, size_t count) {
#if DRAVELT_WIDE_TEXT_CHECK
  if (wideTextCheck) return HoldsEndOfTextWide(bytes, count);
#endif
  return std::memchr(bytes, kEndOfText, count) != nullptr;
}

// Whether a block keeps to DOS text: once the end-of-text mark has been
// met (here or in an earlier block), nothing but more of it may follow.
bool KeepsToText(const uint8_t* bytes, size_t count, bool& endOfTextMet) {
  size_t from = 0;
  if (!endOfTextMet) {
    // The mark's place is looked for only in a block that holds one.
    if (!HoldsEndOfText(bytes, count)) return true;
    const void* mark = std::memchr(bytes, kEndOfText, count);
    if (mark == nullptr) return true;
    endOfTextMet = true;
    from = static_cast<size_t>(static_cast<const uint8_t*>(mark) - bytes);
  }
  for (size_t i = from; i < count; ++i) {
    if (bytes[i] != kEndOfText) return false;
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
// Gives 0, or the code of the failure. A source that is not DOS text (an
// archive among the listings) fails as invalid data. Out of line, so the
// loop keeps its registers to itself (inlined into the backup's whole
// step, it kept its answers on the stack: about 4 instructions a block).
[[gnu::noinline]] int16_t CopyContents(uint16_t source, uint16_t destination) {
  std::array<uint8_t, kCopyBlockSize> copyBuffer;
  bool endOfTextMet = false;
  for (;;) {
    const dos::Answer read = Checked(dos::Read(source, copyBuffer.data(), kCopyBlockSize));
    if (read.failed) return CodeOf(read);
    if (read.value == 0) return kSuccess;
    if (!KeepsToText(copyBuffer.data(), read.value, endOfTextMet)) return kInvalidData;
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

// The handles a duplication has open, for its failure paths.
struct OpenFiles {
  uint16_t source = 0;
  bool locked = false;
  bool created = false;
  uint16_t destination = 0;
};

// Everything after the source is open; the source is closed on every path.
// The source stays locked against other runs until its rewrite ends.
int16_t CopyFromOpenSource(OpenFiles& open, const std::string& destinationName) {
  const uint16_t source = open.source;
  if (const int16_t refused = RefusalOfDestination(source, destinationName); refused != kSuccess) {
    dos::Close(source);
    return refused;
  }
  open.locked = true;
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
  open.created = true;
  open.destination = destination;
  if (const int16_t copied = CopyContents(source, destination); copied != kSuccess) {
    return GiveUp(copied, source, &destination);
  }
  // These two answers are not looked at; a device failure they meet is
  // recorded and drops the backup below.
  dos::Close(source);
  dos::SetStamp(destination, stamp);
  if (const int16_t code = RecordedDeviceFailureCode(); code != 0) {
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

// The names' checks and the source's open, shared by a copy and a check.
// Gives 0 with the source open on `handle`, or the code of the failure.
int16_t OpenTheSource(std::string_view sourceName, std::string_view destinationName, std::string& source,
                      std::string& destination, uint16_t& handle) {
  if (sourceName.empty()) return kFileNotFound;
  if (!CopyName(sourceName, source)) return kPathNotFound;
  if (destinationName.empty()) return kFileNotFound;
  if (!CopyName(destinationName, destination)) return kPathNotFound;

  // Before 3.0 there is no sharing; from 3.0 others may read but not write
  // the source while it is copied.
  const uint8_t mode = dos::GetVersion().major < 3 ? dos::kShareCompatibility : dos::kShareDenyWrite;
  const dos::Answer opened = Checked(dos::OpenSource(source, static_cast<uint8_t>(dos::kAccessRead | mode)));
  if (opened.failed) return CodeOf(opened);
  handle = opened.value;
  return kSuccess;
}

// Reads the source to its end as a copy would, keeping to DOS text.
int16_t ReadAsACopyWould(uint16_t source) {
  std::array<uint8_t, kCopyBlockSize> block;
  bool endOfTextMet = false;
  for (;;) {
    const dos::Answer read = Checked(dos::Read(source, block.data(), kCopyBlockSize));
    if (read.failed) return CodeOf(read);
    if (read.value == 0) return kSuccess;
    if (!KeepsToText(block.data(), read.value, endOfTextMet)) return kInvalidData;
    if (read.value < kCopyBlockSize) return kSuccess;
  }
}

int16_t Check(std::string_view sourceName, std::string_view destinationName) {
  std::string source;
  std::string destination;
  uint16_t handle = 0;
  if (const int16_t refused = OpenTheSource(sourceName, destinationName, source, destination, handle); refused != 0) {
    return refused;
  }
  int16_t result = RefusalOfDestination(handle, CopyNameSpelledLikeSource(source, destination));
  if (result == kSuccess) result = ReadAsACopyWould(handle);
  dos::Close(handle);
  if (result == kSuccess) result = RecordedDeviceFailureCode();
  return result;
}

int16_t Duplicate(std::string_view sourceName, std::string_view destinationName) {
  std::string source;
  std::string destination;
  uint16_t handle = 0;
  if (const int16_t refused = OpenTheSource(sourceName, destinationName, source, destination, handle); refused != 0) {
    return refused;
  }
  OpenFiles open{.source = handle};
  try {
    // A copy beside the source spelled with the source's name takes that
    // name as the source stands on the host.
    return CopyFromOpenSource(open, CopyNameSpelledLikeSource(source, destination));
  } catch (const std::bad_alloc&) {
    // Memory ran out on the way: the backup under way goes, the earlier one stays.
    if (!open.locked) {
      dos::Close(open.source);
      return kInsufficientMemory;
    }
    return GiveUp(kInsufficientMemory, open.source, open.created ? &open.destination : nullptr);
  }
}

}  // namespace

int16_t DuplicateFile(std::string_view source, std::string_view destination) {
  HookCriticalError();
  int16_t result = kInsufficientMemory;
  try {
    result = Duplicate(source, destination);
  } catch (const std::bad_alloc&) {
    // Before the source was open (its name), or while a failure was taken back.
  }
  UnhookCriticalError();
  return result;
}

int16_t CheckDuplication(std::string_view source, std::string_view destination) {
  HookCriticalError();
  int16_t result = kInsufficientMemory;
  try {
    result = Check(source, destination);
  } catch (const std::bad_alloc&) {
    // The names could not be copied.
  }
  UnhookCriticalError();
  return result;
}

}  // namespace files
