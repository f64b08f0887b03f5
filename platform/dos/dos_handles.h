// The handle table: DOS handle numbers (5 and up; 0-4 are the standard
// devices) and what stands behind each on the host.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/replacement.h"

namespace platform::dos::handles {

// What a handle writes, which decides how its close ends.
enum class Role {
  Plain,           // a file of its own (replaced whole when `replacement` is set)
  Backup,          // the listing's backup
  Rewrite,         // the listing's rewrite, replacing it
  RewriteInPlace,  // the listing itself, rewritten in place
};

struct HandleRecord {
  int fd = -1;
  std::string path;             // host path the file was opened under
  bool characterDevice = false;
  bool stream = false;          // a FIFO or socket: a read may wait for its writer
  bool written = false;         // changed since opened: committed on close
  bool newlyCreated = false;    // made by a create: its directory is committed too
  Role role = Role::Plain;
  // Its replacement was given up on purpose (after an error): its close
  // commits nothing and, the drop being no failure, answers none.
  bool dropped = false;
  // The replacement this handle writes, when its close is to replace a file.
  std::unique_ptr<replacement::Replacement> replacement{};
};

constexpr uint16_t kFirstFileHandle = 5;

// Takes the record into the table and gives its handle number. Where the
// table cannot grow (no memory), the record is left as it was.
uint16_t Add(HandleRecord&& record);
// The record of an open handle, or nullptr.
HandleRecord* Find(uint16_t handle);
// Takes a handle out of the table (its fd is the caller's to close).
HandleRecord Remove(uint16_t handle);
// Every handle still open, lowest first.
std::vector<uint16_t> OpenHandles();

}  // namespace platform::dos::handles
