// The handle table: DOS handle numbers (5 and up; 0-4 are the standard
// devices) and what stands behind each on the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::dos::handles {

struct HandleRecord {
  int fd = -1;
  std::string path;             // host path the file was opened under
  bool characterDevice = false;
  bool written = false;         // changed since opened: committed on close
  bool newlyCreated = false;    // made by a create: its directory is committed too
};

constexpr uint16_t kFirstFileHandle = 5;

// Takes the record into the table and gives its handle number.
uint16_t Add(HandleRecord record);
// The record of an open handle, or nullptr.
HandleRecord* Find(uint16_t handle);
// Takes a handle out of the table (its fd is the caller's to close).
HandleRecord Remove(uint16_t handle);
// Every handle still open, lowest first.
std::vector<uint16_t> OpenHandles();

}  // namespace platform::dos::handles
