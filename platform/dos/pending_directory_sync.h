// The directory fsync that confirms a listing's rename, put off while more
// listings may follow in the same run. A run over a list of listings in one
// directory syncs that directory once per listing, not twice: the rename's
// sync waits for the next directory sync made there, which covers it.
//
// The rule:
//  - with one listing (the program has not said that more may follow), the
//    rename's directory is synced at once, as always;
//  - otherwise the directory is kept, owned here, until the next directory
//    sync: one of the same directory (device and inode) covers it and it is
//    let go; before a sync of any other directory it is synced first, so
//    what is on the disk is always everything up to some step of the run
//    (no later listing's work is confirmed before an earlier rename);
//  - the end of the run, on every path, syncs it (Complete); an ending
//    signal syncs it too (its descriptor is plain data the handler reads).
// A sync that covers the pending one and fails is the failure of the step
// that asked for it, told as such (one failure, one message; the run then
// does not end with status 0). A sync of the pending one alone that fails
// leaves that rename unconfirmed: the end answers it as a failure.
#pragma once

#include <cstdint>

#include "platform/dos/descriptor.h"

namespace platform::dos::directory_sync {

struct PendingDirectorySync {
  bool mayDefer = false;  // more listings may follow in this run
  Descriptor directory;   // a rename made there is not yet on the disk (closed: none)
  uint64_t device = 0;
  uint64_t inode = 0;
  // The pending one's own sync failed (its errno): that listing is replaced
  // but not known to be on the disk.
  int unconfirmedError = 0;
  // The end answered such a failure; the report of it asks here.
  bool endFoundUnconfirmed = false;
};

// The program says that more listings may follow in this run.
void AllowDeferring();

// A listing's rewrite was renamed in `directory`: synced now, or kept until
// a later sync. Answers 0, or -1 with *error when the sync made now failed.
int AfterRename(Descriptor directory, int* error);

// Syncs the directory open as `fd` (not a rename's own sync): covers the
// pending one when it is the same directory, else syncs that one first.
// Answers 0, or -1 with *error when the sync of `fd` failed.
int SyncDirectory(int fd, int* error);

// The end of the run: the pending directory synced. Answers 0, or -1 with
// *error when a rename of the run is not confirmed on the disk (this sync
// failed, or an earlier sync of the pending directory alone); answered once.
int Complete(int* error);

// Whether the end found a rename of an earlier listing unconfirmed; asked
// once, by the report of that failure.
bool TakeEndFoundUnconfirmed();

}  // namespace platform::dos::directory_sync
