#include "platform/dos/dos_handles.h"

#include "platform/dos/dos_state_access.h"

namespace platform::dos::handles {
namespace {

std::vector<HandleRecord>& Table() { return HandleTable(); }

uint16_t HandleOfSlot(size_t slot) { return static_cast<uint16_t>(slot + kFirstFileHandle); }

}  // namespace

uint16_t Add(HandleRecord&& record) {
  std::vector<HandleRecord>& table = Table();
  size_t slot = 0;
  while (slot < table.size() && table[slot].file != nullptr) ++slot;  // lowest free number, as DOS gives
  // A new slot is made empty first: where that runs out of memory, the
  // record has not been touched.
  if (slot == table.size()) table.emplace_back();
  table[slot] = std::move(record);
  return HandleOfSlot(slot);
}

HandleRecord Remove(uint16_t handle) {
  std::vector<HandleRecord>& table = Table();
  const size_t slot = static_cast<size_t>(handle) - kFirstFileHandle;
  if (slot >= table.size()) return {};
  HandleRecord record = std::move(table[slot]);
  // Free slots at the end go, so the table is no longer than the highest handle open.
  while (!table.empty() && table.back().file == nullptr) table.pop_back();
  return record;
}

std::vector<uint16_t> OpenHandles() {
  std::vector<uint16_t> open;
  const std::vector<HandleRecord>& table = Table();
  for (size_t slot = 0; slot < table.size(); ++slot) {
    if (table[slot].file != nullptr) open.push_back(HandleOfSlot(slot));
  }
  return open;
}

}  // namespace platform::dos::handles
