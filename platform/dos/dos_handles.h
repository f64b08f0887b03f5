// The handle table: DOS handle numbers (5 and up; 0-4 are the standard
// devices) and what stands behind each on the host. Handles are small
// numbers given lowest first, so the table is a row of slots, one a number
// from the first file handle on: a request finds its file by one bounds
// check, with no search.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dos/dos_state_access.h"
#include "platform/dos/open_file.h"

namespace platform::dos::handles {

// An open handle: the open file behind it, whose kind its open chose
// (nullptr: a free slot).
struct HandleRecord {
  std::unique_ptr<OpenFile> file;
};

constexpr uint16_t kFirstFileHandle = 5;

// Takes the record into the table and gives its handle number. Where the
// table cannot grow (no memory), the record is left as it was.
uint16_t Add(HandleRecord&& record);
// The open file behind a handle, or nullptr. (Here, to be inlined into
// every request: it is the one lookup a request makes.)
inline OpenFile* FileOf(uint16_t handle) {
  std::vector<HandleRecord>& table = HandleTable();
  // A handle below the first file handle wraps round to a slot past the end.
  const size_t slot = static_cast<size_t>(handle) - kFirstFileHandle;
  return slot < table.size() ? table[slot].file.get() : nullptr;
}
// Takes a handle out of the table (its file is the caller's to close; an
// empty record for a handle not open).
HandleRecord Remove(uint16_t handle);
// Every handle still open, lowest first.
std::vector<uint16_t> OpenHandles();

}  // namespace platform::dos::handles
