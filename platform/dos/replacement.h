// Replacing a file whole or not at all.
//
// New content goes to a temporary file beside the old one (a random hidden
// name starting ".dravelt-", made with O_EXCL|O_NOFOLLOW, mode 0600); every
// step works through one descriptor of the directory, so a name swapped
// between the steps cannot redirect the file. A normal close that met no
// failure commits it (permission bits, owner where allowed, fsync, rename
// over the name, fsync of the directory); anything else removes the
// temporary file and leaves the old one as it was.
//
// The backup is renamed into place at its close, but the waits for the disk
// that make it durable (its fsync and its directory's) are put off and
// overlap the rewrite: they end before anything of its listing changes (see
// CompleteBackup).
//
// The listing a duplication copies is locked (flock) from its copy until its
// rewrite is committed or dropped, and its identity and times are kept: the
// rewrite is committed only while the listing is still that file, unchanged.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/dos/dos.h"

namespace platform::dos::replacement {

// What the ending-signal handlers need of a temporary file: plain data, so
// they can remove it with one async-signal-safe unlinkat.
struct PendingTemporary {
  volatile sig_atomic_t active = 0;
  int directory = -1;
  char name[32] = {};
};

// One replacement under way, reached through the descriptor it writes.
struct Replacement {
  bool inUse = false;
  int fd = -1;               // the temporary file
  int directory = -1;        // the directory of both names
  std::string temporaryName;
  std::string targetName;    // the name it replaces, inside `directory`
  std::string targetPath;    // the same as a host path
  bool isListing = false;    // the listing's rewrite: checked before its rename
  bool isBackup = false;     // the listing's backup: its fsyncs are put off
  bool failed = false;       // met a failed or short write: dropped at its close
  mode_t mode = 0600;        // permission bits given at the commit
  bool changeOwner = false;  // owner and group given at the commit
  uid_t owner = 0;
  gid_t group = 0;
  size_t pendingSlot = 0;
};

// The listing of the last successful duplication, while its lock is held.
struct ListingLock {
  bool held = false;
  int fd = -1;              // the duplicator's source descriptor, kept for the lock
  int inPlaceFd = -1;       // a rewrite in place of the listing, while one is open
  uint64_t device = 0;
  uint64_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;
  // Not 0: making its backup durable failed (this errno), so nothing of the
  // listing may change any more.
  int backupSyncError = 0;
};

// The backup renamed into place last, while its data and its directory
// entry may not be on the disk yet.
struct DeferredBackup {
  bool pending = false;
  int fd = -1;         // the backup, kept open for its fsync
  int directory = -1;  // the directory it was renamed in
};

// The backup committed last: channel 1 must find this file at its name.
struct CommittedFile {
  bool known = false;
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
};

constexpr size_t kMostAtOnce = 8;

struct ReplacementState {
  std::array<Replacement, kMostAtOnce> replacements{};
  std::array<PendingTemporary, kMostAtOnce> pending{};
  ListingLock listing{};
  CommittedFile lastBackup{};
  DeferredBackup deferredBackup{};
  bool cleanupInstalled = false;
};

ReplacementState& State();

// --- used by the requests in dos.cpp ---

// Whether `info` (of an open file or a name) is the locked listing.
bool IsTheListing(const struct stat& info);

// How a new replacement of `path` is given its rights at the commit.
struct Rights {
  mode_t mode = 0600;
  bool changeOwner = false;
  uid_t owner = 0;
  gid_t group = 0;
};
// The rights of a file that replaces the listing or is made from it (the
// backup): the listing's bits and, where the process may, its owner.
// Without a locked listing: `fallback` bits, the process's own owner.
Rights RightsFromListing(mode_t fallback);

// What a replacement stands for, which decides how it is committed.
enum class Role { Plain, Listing, Backup };

// Starts a replacement of `path` in the directory open as `directory`
// (which it takes over and closes when done). Answers the temporary file's
// descriptor, or -1 with *error (the directory is closed then).
int Start(int directory, const std::string& path, const Rights& rights, Role role, int* error);

// The replacement writing through `fd`, or nullptr.
Replacement* Find(int fd);

// A write on `fd` failed or was short: the replacement is dropped at its close.
void NoteFailure(int fd);

// Removes the temporary file of the replacement on `fd` (the descriptor
// stays open, its writes now go nowhere). A listing's rewrite gives up the
// listing's lock too.
void Drop(int fd);

// Commits the replacement on `fd` and closes the descriptor (a listing's
// before its rename, so a failing close drops it too; a backup's once it is
// durable). Answers success, or the failure: 32 as extended error when the
// listing changed during the run, 39 when the disk is full. A listing's
// rewrite first completes its backup's commit and is dropped when that fails.
Answer Commit(int fd);

// Ends the commit of the backup renamed last, if one is still open: its
// fsync, its directory's fsync, the close of both. Answers the failure as a
// commit's (39 as extended error for a full disk); the backup then stays at
// its name as written, but is not known to be on the disk.
Answer CompleteBackup();

// Before the first change of the listing rewritten in place through `fd`
// (and every later one): its backup must be durable. Answers a failure of
// that, every time once it has failed; success for any other descriptor.
Answer BeforeListingChanges(int fd);

// The listing lock.
Answer LockListing(int fd);
void ReleaseListing();
bool HoldsListingLock(int fd);

// Whether an open of `path` found another file than the backup committed
// there last.
bool BackupSwapped(const std::string& path, const struct stat& info);

// Drops everything under way and gives up the lock (the program's reset).
void Reset();

}  // namespace platform::dos::replacement
