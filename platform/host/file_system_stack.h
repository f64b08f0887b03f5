// The file system the DOS requests work on, and how the DOS layer's open
// files buffer on it:
//
//   DOS requests -> directory cache -> the host's file system
//
// The host's file system is the real one (PosixEnv()) or, in tests, one of
// their environments (faults, an in-memory disk, a simulated power loss),
// itself perhaps over the real one. The directory cache is a layer of the
// seam: a listing of a directory is the directory's, not one open file's,
// and it must follow every change made in the directory by any request.
// Read-ahead and write-behind are not a layer: each open file of the DOS
// layer holds its own buffer (platform/dos/buffered_file.h), with the sizes
// kept here. A cache that is off is simply not there: then every DOS
// request is one call of the file system beneath.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/dos/buffered_file.h"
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

  // Puts `caches` over `base` (which must outlive its use here). The
  // directory cache before is dropped without another call of its base,
  // which may be gone; files opened from now on buffer by `caches`. So a
  // stack is installed where no file is open: a host's start, or a test's.
  void Install(FileSystemEnv& base, const Caches& caches);

  // The top of the stack: where every DOS request goes.
  FileSystemEnv& Top() { return *top_; }
  // How the files opened on it buffer.
  const BufferingSizes& Buffering() const { return buffering_; }

 private:
  // Held in place, not on the heap: the real host is made at the very
  // start, where even a failed allocation could not be reported.
  std::optional<DirectoryCacheEnv> directoryCache_;
  FileSystemEnv* top_ = nullptr;
  BufferingSizes buffering_;
};

}  // namespace platform
