// How the DOS layer's services reach what the layer keeps between requests:
// the DosState of the installed host (dos_state.h), and for each module of
// the layer its own piece of it, so a module reaches its piece without the
// whole state and the other modules it holds. The host sets the pointers when
// it is installed (platform/host/host.cpp); nothing here knows the host.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos_vocabulary.h"

namespace platform::dos {

struct DosState;
namespace handles {
struct HandleRecord;
}
namespace replacement {
struct TemporaryFiles;
}
namespace transaction {
class ListingTransaction;
struct LastListing;
}
namespace directory_sync {
struct PendingDirectorySync;
}

namespace state_access {
// The installed host's DosState and the members its modules work on; all
// null while no host is installed.
struct Pieces {
  DosState* whole = nullptr;
  std::vector<handles::HandleRecord>* handles = nullptr;
  uint16_t* extendedError = nullptr;
  CriticalErrorHandler* criticalErrorHandler = nullptr;
  DeviceFailure* deviceFailure = nullptr;
  bool* listingFoundIgnoringCase = nullptr;
  replacement::TemporaryFiles* temporaries = nullptr;
  std::set<std::string>* sweptDirectories = nullptr;
  std::optional<transaction::ListingTransaction>* transaction = nullptr;
  uint64_t* transactionsBegun = nullptr;
  transaction::LastListing* lastListing = nullptr;
  directory_sync::PendingDirectorySync* pendingDirectorySync = nullptr;
};
extern Pieces installed;
}  // namespace state_access

// The DOS state of the installed host. There is one while the program runs.
inline DosState& Dos() { return *state_access::installed.whole; }

// The pieces of it, each for the module that works on it.
inline std::vector<handles::HandleRecord>& HandleTable() { return *state_access::installed.handles; }
inline uint16_t& ExtendedErrorSlot() { return *state_access::installed.extendedError; }
inline CriticalErrorHandler& CriticalErrorHandlerSlot() { return *state_access::installed.criticalErrorHandler; }
inline DeviceFailure& DeviceFailureSlot() { return *state_access::installed.deviceFailure; }
inline bool& ListingFoundIgnoringCase() { return *state_access::installed.listingFoundIgnoringCase; }
inline replacement::TemporaryFiles& Temporaries() { return *state_access::installed.temporaries; }
// For the ending-signal handlers: one read of the pointer, null while no
// host is installed (a signal may come in the middle of an installation).
inline replacement::TemporaryFiles* TemporariesIfInstalled() { return state_access::installed.temporaries; }
inline std::set<std::string>& SweptDirectories() { return *state_access::installed.sweptDirectories; }
// The listing's transaction under way (none between listings), the serial
// of the last one begun, and what the last one found.
inline std::optional<transaction::ListingTransaction>& TransactionSlot() {
  return *state_access::installed.transaction;
}
inline uint64_t& TransactionsBegun() { return *state_access::installed.transactionsBegun; }
inline transaction::LastListing& LastListingFound() { return *state_access::installed.lastListing; }
// The directory whose sync after a listing's rename waits for a later one.
inline directory_sync::PendingDirectorySync& PendingDirectorySyncSlot() {
  return *state_access::installed.pendingDirectorySync;
}

}  // namespace platform::dos
