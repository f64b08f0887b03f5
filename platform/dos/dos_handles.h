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

// Bytes read from the host ahead of the read requests (read-only handles).
struct ReadAhead {
  size_t size = 0;                   // 0: the handle reads straight from the host
  std::unique_ptr<uint8_t[]> bytes;  // made at the first read
  size_t position = 0;               // next byte to hand out
  size_t fill = 0;                   // bytes the last host read gave
};

// Bytes of accepted write requests not yet given to the host. They always
// lie inside disk space reserved beforehand, so writing them out cannot run
// out of room.
struct WriteBehind {
  std::vector<uint8_t> bytes;  // waiting bytes (capacity kept between flushes)
  bool cannotReserve = false;  // the file system cannot reserve: write through
  off_t hostOffset = 0;        // the fd's file offset, where `bytes` go
  bool reserved = false;       // space may be reserved past the end of the file
  off_t reservedEnd = 0;       // space is reserved up to here
  off_t lastReservation = 0;   // length of the last reservation (they grow)
  int failedWriteOut = 0;      // errno of a write-out that lost bytes: every later
                               // write-out, and so the close, fails with it
};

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
  bool written = false;         // changed since opened: committed on close
  bool newlyCreated = false;    // made by a create: its directory is committed too
  uint64_t device = 0;          // identity of the open file
  uint64_t inode = 0;
  bool readOnly = false;        // opened for reading only
  bool shared = false;          // another handle has the same file open: no buffering
  ReadAhead readAhead{};
  WriteBehind writeBehind{};
  Role role = Role::Plain;
  // The replacement this handle writes, when its close is to replace a file.
  std::unique_ptr<replacement::Replacement> replacement{};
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
