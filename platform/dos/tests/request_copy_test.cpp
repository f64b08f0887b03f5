// A request's copy: every count reaches the destination byte for byte and
// nothing beside it, wherever the buffers lie, on the 32-byte steps and on
// memcpy alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/dos/request_copy.h"

namespace dostest {
namespace {

using CopyRoutine = void (*)(void* to, const void* from, size_t count);

// Room around the copied bytes on both sides, filled with a guard byte that
// must stay.
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Copies `count` bytes from `sourceOffset` of one buffer to `targetOffset` of
// another with `copy` and checks the target: the source's bytes where they
// were copied, the guard byte all round them.
void CheckCopy(CopyRoutine copy, size_t count, size_t sourceOffset, size_t targetOffset) {
  std::vector<uint8_t> source(kGuard + count + kGuard);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 31 + i / 256 + 1);
  std::vector<uint8_t> target(kGuard + count + kGuard, kGuardByte);
  copy(target.data() + kGuard / 2 + targetOffset, source.data() + kGuard / 2 + sourceOffset, count);
  for (size_t i = 0; i < target.size(); ++i) {
    const size_t start = kGuard / 2 + targetOffset;
    const bool copied = i >= start && i < start + count;
    const uint8_t wanted = copied ? source[i - start + kGuard / 2 + sourceOffset] : kGuardByte;
    ASSERT_EQ(target[i], wanted) << "byte " << i << " of a copy of " << count << " bytes from offset "
                                 << sourceOffset << " to " << targetOffset;
  }
}

// Offsets that leave the buffers aligned to 32 bytes or not, and each
// aligned differently from the other.
constexpr size_t kOffsets[][2] = {{0, 0}, {1, 0}, {0, 7}, {13, 29}, {31, 1}};

TEST(RequestCopy, EveryCountGoesWholeAndNothingBesideIt) {
  for (const size_t count : {0, 1, 31, 32, 33, 511, 512, 513, 1023, 1024, 1025, 4096}) {
    for (const auto& offsets : kOffsets) {
      CheckCopy(platform::CopyRequestBytes, count, offsets[0], offsets[1]);
    }
  }
}

// The whole blocks' own routines, which the copy above takes only where the
// processor has AVX2.
TEST(RequestCopy, TheWholeBlocksStepsCopyTheirBlockWherever) {
  if (!platform::request_copy::wideSteps) GTEST_SKIP() << "the processor has no AVX2";
  const CopyRoutine channelBlock = [](void* to, const void* from, size_t) {
    platform::request_copy::CopyChannelBlockWide(to, from);
  };
  const CopyRoutine backupBlock = [](void* to, const void* from, size_t) {
    platform::request_copy::CopyBackupBlockWide(to, from);
  };
  for (const auto& offsets : kOffsets) {
    CheckCopy(channelBlock, platform::kChannelBlockBytes, offsets[0], offsets[1]);
    CheckCopy(backupBlock, platform::kBackupBlockBytes, offsets[0], offsets[1]);
  }
}

}  // namespace
}  // namespace dostest
