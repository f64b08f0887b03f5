#include "platform/dos/request_copy.h"

#include "base/processor_features.h"

// The 32-byte steps, chosen at run time where the processor has AVX2.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(DRAVELT_NO_VECTOR_PATHS)
#define DRAVELT_WIDE_REQUEST_COPY 1
#include <immintrin.h>
#else
#define DRAVELT_WIDE_REQUEST_COPY 0
#endif

namespace platform::request_copy {
namespace {

#if DRAVELT_WIDE_REQUEST_COPY
// `kBytes` bytes (a multiple of 32) as one load and one store a step, the
// loop unrolled whole: no count, no branch.
template <size_t kBytes>
__attribute__((target("avx2"))) inline void CopyInSteps(void* to, const void* from) {
  static_assert(kBytes % 32 == 0 && kBytes / 32 <= 32);
  auto* target = static_cast<uint8_t*>(to);
  const auto* source = static_cast<const uint8_t*>(from);
#pragma GCC unroll 32
  for (size_t at = 0; at < kBytes; at += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + at),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at)));
  }
}
#endif

}  // namespace

#if DRAVELT_WIDE_REQUEST_COPY
extern const bool wideSteps = ProcessorHasAvx2();

__attribute__((target("avx2"))) void CopyChannelBlockWide(void* to, const void* from) {
  CopyInSteps<kChannelBlockBytes>(to, from);
}
__attribute__((target("avx2"))) void CopyBackupBlockWide(void* to, const void* from) {
  CopyInSteps<kBackupBlockBytes>(to, from);
}
#else
extern const bool wideSteps = false;

void CopyChannelBlockWide(void* to, const void* from) { std::memcpy(to, from, kChannelBlockBytes); }
void CopyBackupBlockWide(void* to, const void* from) { std::memcpy(to, from, kBackupBlockBytes); }
#endif

}  // namespace platform::request_copy
