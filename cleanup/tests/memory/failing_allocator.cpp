/*
 * Replaces the global operator new and delete, counting the allocations that pass through them so
 * that a chosen one can fail. FailNthAllocation arms the countdown, FailsNow steps it at each
 * request, and AllocationFailureStruck tells afterwards whether it ran out. The throwing forms
 * turn the null result into std::bad_alloc, while the nothrow forms return it. Memory comes from
 * malloc or aligned_alloc, so a plain free serves every form of delete.
 */
#include "cleanup/tests/memory/failing_allocator.h"

#include <cstdlib>
#include <new>

namespace memorytest {
namespace {

// Plain globals: the tests run on one thread, and these are read by every
// allocation, before main as well.
uint64_t countdown = 0;  // 0: disarmed
uint64_t counted = 0;
bool struck = false;

// Where a debugger can stop at the allocation that fails.
[[gnu::noinline]] void AllocationFails() { asm volatile(""); }

// True when this allocation is the one to fail.
bool FailsNow() {
  ++counted;
  if (countdown == 0) return false;
  // Armed with 3, two allocations pass (2, then 1) and the third reaches 0 and fails. As 0 also
  // means disarmed, later allocations succeed again.
  if (--countdown != 0) return false;
  struck = true;
  AllocationFails();
  return true;
}

}  // namespace

void* Allocate(std::size_t size, std::size_t alignment) {
  if (FailsNow()) return nullptr;
  // malloc(0) may return null, which AllocateOrThrow would take for memory that has run out.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at
  // alignment 64 become 128.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* memory = Allocate(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void FailNthAllocation(uint64_t n) {
  countdown = n;
  counted = 0;
  // Disarming with 0 clears this too, so a caller must read AllocationFailureStruck before it
  // disarms.
  struck = false;
}

bool AllocationFailureStruck() { return struck; }
uint64_t AllocationsSinceArmed() { return counted; }

}  // namespace memorytest

using memorytest::AllocateOrThrow;

void* operator new(std::size_t size) { return AllocateOrThrow(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return memorytest::Allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return memorytest::Allocate(size, alignof(std::max_align_t));
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
