// The copy of a request's bytes between the caller's buffer and a file's own
// (a read handed out of what was read ahead, a write taken into what waits
// to be written). Nearly every request is one of the program's whole
// blocks, 512 bytes a channel block and 1,024 a block of the backup's copy:
// where the processor has AVX2, those two sizes go in 32-byte steps, one
// run of loads and stores of fixed length (half the instructions of the
// `rep movsq` or the library call they replace). Every other count, and a
// processor without AVX2, takes memcpy. The buffers may lie anywhere; they
// never overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

// The two block sizes that have a copy of their own.
inline constexpr size_t kChannelBlockBytes = 512;
inline constexpr size_t kBackupBlockBytes = 1024;

namespace request_copy {
// Whether the processor has AVX2 (asked once, at the program's start).
extern const bool wideSteps;
// The whole blocks in 32-byte steps; only where wideSteps holds.
void CopyChannelBlockWide(void* to, const void* from);
void CopyBackupBlockWide(void* to, const void* from);
}  // namespace request_copy

// Inline, so a count the caller knows (each block read) leaves only the
// processor's test.
inline void CopyRequestBytes(void* to, const void* from, size_t count) {
  if (request_copy::wideSteps) {
    if (count == kChannelBlockBytes) return request_copy::CopyChannelBlockWide(to, from);
    if (count == kBackupBlockBytes) return request_copy::CopyBackupBlockWide(to, from);
  }
  std::memcpy(to, from, count);
}

}  // namespace platform
