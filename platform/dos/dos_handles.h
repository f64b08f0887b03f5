// The handle table: DOS handle numbers (5 and up; 0-4 are the standard
// devices) and what stands behind each on the host.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/dos/dos_state_access.h"
#include "platform/dos/open_file.h"

namespace platform::dos::handles {

// An open handle: the open file behind it, whose kind its open chose.
struct HandleRecord {
  std::unique_ptr<OpenFile> file;
};

constexpr uint16_t kFirstFileHandle = 5;

// Takes the record into the table and gives its handle number. Where the
// table cannot grow (no memory), the record is left as it was.
uint16_t Add(HandleRecord&& record);
// The record of an open handle, or nullptr. (Here, to be inlined into every
// request: it is the one lookup a request makes.)
inline HandleRecord* Find(uint16_t handle) {
  std::map<uint16_t, HandleRecord>& table = HandleTable();
  const auto found = table.find(handle);
  return found == table.end() ? nullptr : &found->second;
}
// Takes a handle out of the table (its file is the caller's to close).
HandleRecord Remove(uint16_t handle);
// Every handle still open, lowest first.
std::vector<uint16_t> OpenHandles();

}  // namespace platform::dos::handles
