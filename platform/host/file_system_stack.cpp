#include "platform/host/file_system_stack.h"

#include "platform/dos/directory_cache_env.h"
#include "platform/dos/host_fs.h"

#ifndef DRAVELT_WRITE_BEHIND
#define DRAVELT_WRITE_BEHIND 1
#endif

namespace platform {

Caches ShippedCaches() {
  return {.readAheadBytes = kReadAheadBytes, .writeBehind = DRAVELT_WRITE_BEHIND != 0, .directoryListings = true};
}

FileSystemStack::FileSystemStack() { Install(PosixEnv(), ShippedCaches()); }

FileSystemStack::~FileSystemStack() = default;

void FileSystemStack::Install(FileSystemEnv& base, const Caches& caches) {
  directoryCache_.reset();
  top_ = &base;
  // A file that buffers at all starts the writeback of what it wrote in
  // steps; with no buffering every request stays one host call.
  buffering_ = {.readAheadBytes = caches.readAheadBytes,
                .writeBehind = caches.writeBehind,
                .writebackSteps = caches.readAheadBytes > 0 || caches.writeBehind};
  if (caches.directoryListings) {
    directoryCache_.emplace(*top_);
    top_ = &*directoryCache_;
  }
}

}  // namespace platform
