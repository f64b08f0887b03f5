#include "platform/dos/dos_handles.h"

#include "platform/dos/dos_state_access.h"

namespace platform::dos::handles {
namespace {

std::map<uint16_t, HandleRecord>& Table() { return HandleTable(); }

}  // namespace

uint16_t Add(HandleRecord&& record) {
  uint16_t handle = kFirstFileHandle;
  while (Table().count(handle) != 0) ++handle;  // lowest free number, as DOS gives
  Table().emplace(handle, std::move(record));
  return handle;
}

HandleRecord Remove(uint16_t handle) {
  const auto found = Table().find(handle);
  if (found == Table().end()) return {};
  HandleRecord record = std::move(found->second);
  Table().erase(found);
  return record;
}

std::vector<uint16_t> OpenHandles() {
  std::vector<uint16_t> open;
  for (const auto& entry : Table()) open.push_back(entry.first);
  return open;
}

}  // namespace platform::dos::handles
