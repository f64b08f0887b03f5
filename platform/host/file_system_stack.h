// The file system the DOS requests work on, as a stack of layers:
//
//   DOS requests -> directory cache -> buffering -> the host's file system
//
// The host's file system is the real one (PosixEnv()) or, in tests, one of
// their environments (faults, an in-memory disk, a simulated power loss),
// itself perhaps over the real one. A cache that is off is simply not in
// the stack: then every DOS request is one call of the file system beneath.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/dos/buffering_env.h"
#include "platform/dos/directory_cache_env.h"

namespace platform {

class FileSystemEnv;

// Which caches stand over the host's file system.
struct Caches {
  size_t readAheadBytes = 0;       // 0: reads go straight through
  bool writeBehind = false;        // writes wait in reserved space
  bool directoryListings = false;  // the last directory listing is kept
};

// What the shipped program runs with: all of them, read-ahead of the usual
// size, write-behind only when built with it (DRAVELT_WRITE_BEHIND, on by
// default). (Tests choose others: tests/support/caches.h.)
Caches ShippedCaches();

class FileSystemStack {
 public:
  // The real file system beneath the shipped caches.
  FileSystemStack();
  ~FileSystemStack();
  FileSystemStack(const FileSystemStack&) = delete;
  FileSystemStack& operator=(const FileSystemStack&) = delete;

  // Puts `caches` over `base` (which must outlive its use here). The layers
  // before are dropped without another call of their base, which may be
  // gone: a descriptor they knew stays open, and what still waited in its
  // buffer is dropped. So a stack is installed where no file is open with
  // bytes to write: a host's start, or a test's.
  void Install(FileSystemEnv& base, const Caches& caches);

  // The top of the stack: where every DOS request goes.
  FileSystemEnv& Top() { return *top_; }

  // Writes out what waits on `fd` and answers the errno of a write-out that
  // lost bytes written to it (0: all of them reached the file, or nothing
  // buffers).
  int LostWrites(int fd);

 private:
  // Held in place, not on the heap: the real host is made at the very
  // start, where even a failed allocation could not be reported.
  std::optional<BufferingEnv> buffering_;
  std::optional<DirectoryCacheEnv> directoryCache_;
  FileSystemEnv* top_ = nullptr;
};

}  // namespace platform
