#include "platform/dos/pending_directory_sync.h"

#include <sys/stat.h>

#include <utility>

#include "platform/dos/dos_state_access.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/replacement.h"

namespace platform::dos::directory_sync {
namespace {

PendingDirectorySync& Pending() { return PendingDirectorySyncSlot(); }

// The descriptor an ending signal syncs before the process goes.
void ShowToSignals(int fd) { Temporaries().directoryToSync = fd; }

void LetGo() {
  ShowToSignals(-1);
  Pending().directory.Reset();
}

// Syncs the pending directory on its own: a failure leaves its rename
// unconfirmed, for the end to tell (nothing else tells it). It is let go
// either way: a second fsync after a failed one proves nothing.
void SyncPending() {
  int error = 0;
  if (replacement::Sync(Pending().directory.Get(), &error) != 0 && Pending().unconfirmedError == 0) {
    Pending().unconfirmedError = error;
  }
  LetGo();
}

// Whether `fd` is the pending directory (a directory that cannot be told is not).
bool IsPendingDirectory(int fd) {
  struct stat info {};
  int error = 0;
  if (Env().Fstat(fd, &info, &error) != 0) return false;
  return static_cast<uint64_t>(info.st_dev) == Pending().device && static_cast<uint64_t>(info.st_ino) == Pending().inode;
}

}  // namespace

void AllowDeferring() { Pending().mayDefer = true; }

int AfterRename(Descriptor directory, int* error) {
  PendingDirectorySync& pending = Pending();
  if (pending.directory.IsOpen()) {
    // (Normally the backup's sync before the rename has settled it.)
    if (IsPendingDirectory(directory.Get())) {
      LetGo();
    } else {
      SyncPending();
    }
  }
  struct stat info {};
  if (!pending.mayDefer || Env().Fstat(directory.Get(), &info, error) != 0) {
    return replacement::Sync(directory.Get(), error);
  }
  pending.device = static_cast<uint64_t>(info.st_dev);
  pending.inode = static_cast<uint64_t>(info.st_ino);
  pending.directory = std::move(directory);
  ShowToSignals(pending.directory.Get());
  return 0;
}

int SyncDirectory(int fd, int* error) {
  if (!Pending().directory.IsOpen()) return replacement::Sync(fd, error);
  if (IsPendingDirectory(fd)) {
    // One sync for both: where it fails, the step that asked for it fails
    // and tells it, with the one message that failure gets.
    LetGo();
    return replacement::Sync(fd, error);
  }
  SyncPending();
  return replacement::Sync(fd, error);
}

int Complete(int* error) {
  if (Pending().directory.IsOpen()) SyncPending();
  if (Pending().unconfirmedError == 0) return 0;
  *error = Pending().unconfirmedError;
  Pending().unconfirmedError = 0;
  Pending().endFoundUnconfirmed = true;
  return -1;
}

bool TakeEndFoundUnconfirmed() { return std::exchange(Pending().endFoundUnconfirmed, false); }

}  // namespace platform::dos::directory_sync
