#include "cleanup/memory_reserve.h"

#include <cstddef>
#include <cstdlib>

namespace cleanup {
namespace {

// More than the end of a run asks for (a refresh of the whole picture, a
// few texts and channel records); large enough to be mapped on its own, so
// that giving it back frees address space too.
constexpr size_t kReserveBytes = 256 * 1024;

void* reserve = nullptr;
bool reserved = false;

}  // namespace

void ReserveMemoryForTheEnd() {
  if (reserve == nullptr) reserve = std::malloc(kReserveBytes);
  reserved = reserve != nullptr;
}

void ReleaseMemoryForTheEnd() {
  std::free(reserve);
  reserve = nullptr;
}

bool MemoryForTheEndReserved() { return reserved; }

}  // namespace cleanup
