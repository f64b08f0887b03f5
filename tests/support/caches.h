// The stacks of caches tests put over their environments, besides the
// shipped one (platform::ShippedCaches()).
#pragma once

#include "platform/dos/buffered_file.h"
#include "platform/host/file_system_stack.h"

namespace platform {

// None: every DOS request is one host call of the environment beneath.
inline Caches NoCaches() { return {}; }
// All of them, read-ahead of the usual size, write-behind whatever the build.
inline Caches AllCaches() {
  return {.readAheadBytes = kReadAheadBytes, .writeBehind = true, .directoryListings = true};
}

}  // namespace platform
