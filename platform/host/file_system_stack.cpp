#include "platform/host/file_system_stack.h"

#include <new>

#include "platform/dos/buffering_env.h"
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
  buffering_.reset();
  top_ = &base;
  if (caches.readAheadBytes > 0 || caches.writeBehind) {
    buffering_.emplace(*top_, caches.readAheadBytes, caches.writeBehind);
    top_ = &*buffering_;
  }
  if (caches.directoryListings) {
    directoryCache_.emplace(*top_);
    top_ = &*directoryCache_;
  }
}

int FileSystemStack::LostWrites(int fd) { return buffering_ ? buffering_->LostWrites(fd) : 0; }

}  // namespace platform
