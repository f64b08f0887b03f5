// What the DOS layer keeps between requests. One instance lives in the
// installed platform::Host; nothing of it is namespace-scope.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos_handles.h"
#include "platform/dos/dos_vocabulary.h"
#include "platform/dos/listing_transaction.h"
#include "platform/dos/pending_directory_sync.h"
#include "platform/dos/replacement.h"

namespace platform::dos {

inline constexpr Version kHostVersion{5, 0};

struct DosState {
  std::vector<handles::HandleRecord> handles;  // the open handles (handles.h: a slot a number)
  Version version = kHostVersion;                     // what GetVersion() reports
  uint16_t extendedError = 0;                         // of the last failed request
  CriticalErrorHandler criticalErrorHandler = nullptr;
  DeviceFailure deviceFailure;                        // the last one, until forgotten
  // The last listing opened as a copy's source was found under another
  // letter case: only then may a create reuse a name that differs in case.
  bool listingFoundIgnoringCase = false;
  replacement::TemporaryFiles temporaries;     // for the ending-signal handlers
  std::set<std::string> sweptDirectories;      // (device:inode) whose leftovers were looked at this run
  // The listing's, from its lock to its rewrite's end; none between listings.
  std::optional<transaction::ListingTransaction> transaction;
  uint64_t transactionsBegun = 0;        // the serial of the last one
  transaction::LastListing lastListing;  // what the last one found
  // A listing's rename whose directory sync waits for a later one.
  directory_sync::PendingDirectorySync pendingDirectorySync;
};

}  // namespace platform::dos
