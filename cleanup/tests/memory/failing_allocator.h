// The allocator of this test program: operator new replaced, so that one
// chosen allocation (the nth from the moment it is armed) fails as memory
// that has run out does. Disarmed, every allocation simply succeeds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace memorytest {

// The nth allocation from now fails (n from 1); 0 disarms.
void FailNthAllocation(uint64_t n);
// Whether the armed failure has struck since it was armed.
bool AllocationFailureStruck();
// Allocations made since the last FailNthAllocation.
uint64_t AllocationsSinceArmed();

// The allocation itself: nullptr when it is the one to fail.
void* Allocate(std::size_t size, std::size_t alignment);
void* AllocateOrThrow(std::size_t size, std::size_t alignment);

}  // namespace memorytest
