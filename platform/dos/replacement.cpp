#include "platform/dos/replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_failure.h"
#include "platform/dos/dos_handles.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_fs.h"
#include "platform/host/host.h"
#include "platform/process/signal_cleanup.h"

namespace platform::dos::replacement {
namespace {

constexpr char kTemporaryPrefix[] = ".dravelt-";
constexpr int kNameAttempts = 16;

// The state lives in the installed host.
ReplacementState& state() { return CurrentHost().dos.replacement; }

// Runs inside the ending-signal handlers: removes every temporary file
// still under way, with nothing but unlinkat.
void RemovePendingOnSignal() {
  if (!HostInstalled()) return;
  for (const PendingTemporary& pending : state().pending) {
    if (pending.active) ::unlinkat(pending.directory, pending.name, 0);
  }
}

void InstallSignalCleanup() {
  if (state().cleanupInstalled) return;
  process::SetSignalCleanup(RemovePendingOnSignal);
  state().cleanupInstalled = true;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A random hidden name, so nobody can put a file or link there beforehand.
std::string RandomTemporaryName() {
  uint8_t bytes[8] = {};
  if (int error = 0; Env().RandomBytes(bytes, sizeof bytes, &error) != static_cast<ssize_t>(sizeof bytes)) {
    // No randomness to be had: O_EXCL still keeps the create safe.
    const uint64_t fallback = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                              static_cast<uint64_t>(::time(nullptr));
    std::memcpy(bytes, &fallback, sizeof bytes);
  }
  char name[sizeof kTemporaryPrefix + 16];
  std::snprintf(name, sizeof name, "%s%02x%02x%02x%02x%02x%02x%02x%02x", kTemporaryPrefix, bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  return name;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a handle still has `fd` (then it is the handle's to close).
bool OpenAsHandle(int fd) {
  for (uint16_t handle : handles::OpenHandles()) {
    if (handles::Find(handle)->fd == fd) return true;
  }
  return false;
}

void CloseQuietly(int fd) {
  int error = 0;
  if (fd >= 0) Env().Close(fd, &error);
}

// Signals that end the program wait while a commit runs, so a rename is
// never left half done by the handler.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, signalNumber);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Ends a replacement's bookkeeping (the temporary file is already renamed
// or removed); the directory descriptor is closed.
void Finish(Replacement& replacement) {
  state().pending[replacement.pendingSlot].active = 0;
  CloseQuietly(replacement.directory);
  if (replacement.isListing) ReleaseListing();
  replacement = Replacement{};
}

// The host path of a replacement's temporary file (beside its target).
std::string TemporaryPath(const Replacement& replacement) {
  return names::DirectoryOf(replacement.targetPath) + "/" + replacement.temporaryName;
}

void RemoveTemporary(Replacement& replacement) {
  int error = 0;
  const bool listingCurrent = names::ListingCurrentFor(replacement.targetPath);
  if (Env().Unlinkat(replacement.directory, replacement.temporaryName, &error) == 0) {
    names::NoteRemovedFile(TemporaryPath(replacement), listingCurrent);
  } else {
    names::ForgetListings();
  }
  Finish(replacement);
}

// Renames the temporary file over its target; the kept directory listing
// follows the rename.
int RenameIntoPlace(const Replacement& replacement, int* error) {
  const bool listingCurrent = names::ListingCurrentFor(replacement.targetPath);
  if (Env().Renameat(replacement.directory, replacement.temporaryName, replacement.targetName, error) != 0) {
    names::ForgetListings();
    return -1;
  }
  names::NoteRenamedFile(TemporaryPath(replacement), replacement.targetPath, listingCurrent);
  return 0;
}

// The answer to a commit that failed with `error`: a full disk is told apart.
Answer CommitFailure(int error) {
  if (error == ENOSPC || error == EDQUOT) return failure::Fail(errors::kAccessDenied, kInsufficientDiskSpace);
  return failure::FromHostError(error, errors::Operation::Other);
}

Answer FailCommit(Replacement& replacement, int error) {
  RemoveTemporary(replacement);
  return CommitFailure(error);
}

int SyncDescriptor(int fd, int* error) {
  if (Env().Fsync(fd, error) == 0 || *error == EINVAL) return 0;
  return -1;
}

// Asks the disk to start writing the file now, so the fsync that commits it
// later finds little left to wait for. A file system that cannot (ENOSYS,
// EINVAL, EOPNOTSUPP, or a descriptor that is no file, ESPIPE) loses
// nothing: the fsync still writes everything. Any other answer is a failure
// of the data itself.
int StartWriteback(int fd, int* error) {
  if (Env().StartWriteback(fd, error) == 0) return 0;
  return *error == ENOSYS || *error == EINVAL || *error == EOPNOTSUPP || *error == ESPIPE ? 0 : -1;
}

// What a crash leaves at each step of one listing, with the backup's waits
// for the disk put off until its listing is about to change:
//  - while the backup is written, up to its rename: a temporary file; the
//    listing and the earlier backup as they were;
//  - after the backup's rename, before its fsyncs end: at the backup's name
//    the new backup, or the earlier one, or (the rename on the disk before
//    the data) a short file; the listing is as it was, since nothing of it
//    changes before the backup is durable, so the next run copies it again
//    and loses only the earlier backup, which this run replaces anyway;
//  - after the backup's fsyncs, while the rewrite is written: the backup
//    whole on the disk, the listing as it was, a temporary file;
//  - after the listing's rename, before its directory's fsync: the listing
//    old or new (its data is synced before the rename), each of them whole,
//    and the backup whole;
//  - in place (the fallback): the backup's fsyncs end before the first cut
//    or write of the listing, which from then on the backup protects.
// So the disk is waited for four times per listing: the backup's data and
// its entry before the listing's rename, the rewrite's data before it and
// its entry after it. That last one is not put off to share the next
// listing's wait for its backup's entry in the same directory: the listing
// would be reported done before its new name is on the disk, and a failure
// of the shared fsync would be blamed on the next listing.
//
// Ends the backup's commit: 0, or the errno of the step that failed.
int FinishDeferredBackup() {
  DeferredBackup& deferred = state().deferredBackup;
  if (!deferred.pending) return 0;
  int error = 0;
  int closeError = 0;
  const bool synced = SyncDescriptor(deferred.fd, &error) == 0 && SyncDescriptor(deferred.directory, &error) == 0;
  // A close that fails (lost writes on a network file system) fails the commit too.
  const bool closed = Env().Close(deferred.fd, &closeError) == 0;
  CloseQuietly(deferred.directory);
  deferred = DeferredBackup{};
  if (!synced) return error;
  if (!closed) return closeError;
  return 0;
}

// Right before the rename: is the listing still the file that was copied,
// unchanged? A fresh open of its name answers.
bool ListingUnchanged(const Replacement& replacement) {
  const ListingLock& listing = state().listing;
  int error = 0;
  const int fd = Env().Openat(replacement.directory, replacement.targetName,
                              O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0, &error);
  if (fd < 0) return false;
  struct stat now;
  const bool examined = Env().Fstat(fd, &now, &error) == 0;
  CloseQuietly(fd);
  return examined && static_cast<uint64_t>(now.st_dev) == listing.device &&
         static_cast<uint64_t>(now.st_ino) == listing.inode && now.st_size == listing.size &&
         SameTime(now.st_mtim, listing.modified) && SameTime(now.st_ctim, listing.changed);
}

}  // namespace

ReplacementState& State() { return state(); }

bool IsTheListing(const struct stat& info) {
  return state().listing.held && static_cast<uint64_t>(info.st_dev) == state().listing.device &&
         static_cast<uint64_t>(info.st_ino) == state().listing.inode;
}

Rights RightsFromListing(mode_t fallback) {
  Rights rights;
  if (!state().listing.held) {
    const mode_t mask = Env().Umask();
    rights.mode = fallback & ~mask;
    return rights;
  }
  rights.mode = state().listing.mode & 07777;
  rights.owner = state().listing.owner;
  rights.group = state().listing.group;
  // Root gives the owner and group; anyone else may only give a group of
  // their own, which the commit tries without insisting.
  rights.changeOwner = Env().EffectiveUser() == 0 || state().listing.group != Env().EffectiveGroup();
  return rights;
}

int Start(int directory, const std::string& path, const Rights& rights, Role role, int* error) {
  size_t slot = 0;
  while (slot < kMostAtOnce && state().replacements[slot].inUse) ++slot;
  if (slot == kMostAtOnce) {
    CloseQuietly(directory);
    *error = EMFILE;
    return -1;
  }
  InstallSignalCleanup();
  const bool listingCurrent = names::ListingCurrentFor(path);
  std::string temporaryName;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporaryName = RandomTemporaryName();
    // Noted for the signal handlers before it exists: removing a name not
    // made yet does no harm, a file made unnoted could be left behind.
    PendingTemporary& pending = state().pending[slot];
    std::snprintf(pending.name, sizeof pending.name, "%s", temporaryName.c_str());
    pending.directory = directory;
    pending.active = 1;
    fd = Env().Openat(directory, temporaryName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600,
                      error);
    if (fd < 0) pending.active = 0;
    if (fd < 0 && *error != EEXIST) break;
  }
  if (fd < 0) {
    CloseQuietly(directory);
    return -1;
  }
  names::NoteNewFile(names::DirectoryOf(path) + "/" + temporaryName, listingCurrent);
  Replacement& replacement = state().replacements[slot];
  replacement = Replacement{.inUse = true,
                            .fd = fd,
                            .directory = directory,
                            .temporaryName = temporaryName,
                            .targetName = FileNameOf(path),
                            .targetPath = path,
                            .isListing = role == Role::Listing,
                            .isBackup = role == Role::Backup,
                            .mode = rights.mode,
                            .changeOwner = rights.changeOwner,
                            .owner = rights.owner,
                            .group = rights.group,
                            .pendingSlot = slot};
  return fd;
}

Replacement* Find(int fd) {
  if (fd < 0) return nullptr;
  for (Replacement& replacement : state().replacements) {
    if (replacement.inUse && replacement.fd == fd) return &replacement;
  }
  return nullptr;
}

void NoteFailure(int fd) {
  if (Replacement* replacement = Find(fd)) replacement->failed = true;
}

void Drop(int fd) {
  if (Replacement* replacement = Find(fd)) RemoveTemporary(*replacement);
}

namespace {

// Permission bits, and owner and group where the process may give them
// (anyone but root gives only a group of their own, without insisting).
bool GiveRights(const Replacement& replacement, int* error) {
  if (Env().Fchmod(replacement.fd, replacement.mode, error) != 0) return false;
  return !replacement.changeOwner || Env().Fchown(replacement.fd, replacement.owner, replacement.group, error) == 0 ||
         Env().EffectiveUser() != 0;
}

// A commit given up before its descriptor was closed: closed, and dropped.
Answer AbandonCommit(Replacement& replacement, int error) {
  CloseQuietly(replacement.fd);
  return FailCommit(replacement, error);
}

// The backup: renamed into place now, so channel 1 can open it by name,
// with its writeback started; its fsyncs are left for CompleteBackup, and
// its descriptor and directory stay open for them.
Answer CommitBackup(Replacement& replacement) {
  const int fd = replacement.fd;
  int error = 0;
  struct stat info;
  // Only one backup waits at a time.
  if (const int earlier = FinishDeferredBackup(); earlier != 0) return AbandonCommit(replacement, earlier);
  if (!GiveRights(replacement, &error) || StartWriteback(fd, &error) != 0 || Env().Fstat(fd, &info, &error) != 0 ||
      RenameIntoPlace(replacement, &error) != 0) {
    return AbandonCommit(replacement, error);
  }
  state().pending[replacement.pendingSlot].active = 0;
  state().lastBackup = {true, replacement.targetPath, static_cast<uint64_t>(info.st_dev),
                        static_cast<uint64_t>(info.st_ino)};
  state().deferredBackup = {.pending = true, .fd = fd, .directory = replacement.directory};
  replacement.directory = -1;  // now the deferred commit's to close
  Finish(replacement);
  return {false, 0};
}

// Every other replacement, the listing's rewrite among them: made durable
// before it is renamed over the name, its entry synced after.
Answer CommitWhole(Replacement& replacement) {
  const int fd = replacement.fd;
  int error = 0;
  struct stat info;
  // Nothing of the listing changes before its backup is on the disk: a
  // backup that cannot be made durable drops the rewrite.
  if (const int backup = FinishDeferredBackup(); backup != 0) return AbandonCommit(replacement, backup);
  if (!GiveRights(replacement, &error) || SyncDescriptor(fd, &error) != 0 || Env().Fstat(fd, &info, &error) != 0) {
    return AbandonCommit(replacement, error);
  }
  // A close that fails (a network file system reports lost writes there)
  // drops the replacement too.
  if (Env().Close(fd, &error) != 0) return FailCommit(replacement, error);
  if (replacement.isListing && !ListingUnchanged(replacement)) {
    // Another program changed the listing during the run: what it wrote stays.
    RemoveTemporary(replacement);
    return failure::Fail(errors::kAccessDenied, errors::kSharingViolation);
  }
  if (RenameIntoPlace(replacement, &error) != 0) return FailCommit(replacement, error);
  state().pending[replacement.pendingSlot].active = 0;
  const int synced = SyncDescriptor(replacement.directory, &error);
  Finish(replacement);
  if (synced != 0) return CommitFailure(error);
  return {false, 0};
}

}  // namespace

Answer Commit(int fd) {
  Replacement* found = Find(fd);
  if (found == nullptr) return {false, 0};
  Replacement& replacement = *found;
  if (replacement.failed) {
    RemoveTemporary(replacement);
    CloseQuietly(fd);
    return failure::Fail(errors::kAccessDenied);
  }
  const SignalsHeld held;
  return replacement.isBackup ? CommitBackup(replacement) : CommitWhole(replacement);
}

Answer CompleteBackup() {
  if (!state().deferredBackup.pending) return {false, 0};
  const SignalsHeld held;
  const int error = FinishDeferredBackup();
  return error == 0 ? Answer{false, 0} : CommitFailure(error);
}

Answer BeforeListingChanges(int fd) {
  ListingLock& listing = state().listing;
  if (!listing.held || fd != listing.inPlaceFd) return {false, 0};
  if (listing.backupSyncError == 0 && state().deferredBackup.pending) {
    const SignalsHeld held;
    listing.backupSyncError = FinishDeferredBackup();
  }
  return listing.backupSyncError == 0 ? Answer{false, 0} : CommitFailure(listing.backupSyncError);
}

Answer LockListing(int fd) {
  ReleaseListing();
  // The backup of a listing before this one is committed before work on
  // another begins.
  if (const Answer earlier = CompleteBackup(); earlier.failed) return earlier;
  int error = 0;
  if (Env().Flock(fd, LOCK_EX | LOCK_NB, &error) != 0) {
    if (error == EWOULDBLOCK) return failure::Fail(errors::kAccessDenied, errors::kSharingViolation);
    // A file system without locks: the commit check still guards the rewrite.
    if (error != ENOLCK && error != EOPNOTSUPP && error != ENOSYS) {
      return failure::FromHostError(error, errors::Operation::Other);
    }
  }
  struct stat info;
  if (Env().Fstat(fd, &info, &error) != 0) return failure::FromHostError(error, errors::Operation::Other);
  ListingLock& listing = state().listing;
  listing = ListingLock{.held = true,
                        .fd = fd,
                        .inPlaceFd = -1,
                        .device = static_cast<uint64_t>(info.st_dev),
                        .inode = static_cast<uint64_t>(info.st_ino),
                        .size = info.st_size,
                        .modified = info.st_mtim,
                        .changed = info.st_ctim,
                        .mode = info.st_mode,
                        .owner = info.st_uid,
                        .group = info.st_gid,
                        .links = info.st_nlink};
  return {false, 0};
}

void ReleaseListing() {
  ListingLock& listing = state().listing;
  if (!listing.held) return;
  int error = 0;
  if (OpenAsHandle(listing.fd)) {
    Env().Flock(listing.fd, LOCK_UN, &error);  // the handle keeps its descriptor
  } else {
    CloseQuietly(listing.fd);  // the lock goes with its descriptor
  }
  listing = ListingLock{};
}

bool HoldsListingLock(int fd) { return state().listing.held && state().listing.fd == fd; }

bool BackupSwapped(const std::string& path, const struct stat& info) {
  const CommittedFile& backup = state().lastBackup;
  if (!backup.known || backup.path != path) return false;
  return static_cast<uint64_t>(info.st_dev) != backup.device || static_cast<uint64_t>(info.st_ino) != backup.inode;
}

void Reset() {
  for (Replacement& replacement : state().replacements) {
    if (!replacement.inUse) continue;
    int error = 0;
    // The temporary file's descriptor belongs to its handle.
    PosixEnv().Unlinkat(replacement.directory, replacement.temporaryName, &error);
    PosixEnv().Close(replacement.directory, &error);
    state().pending[replacement.pendingSlot].active = 0;
    replacement = Replacement{};
  }
  if (DeferredBackup& deferred = state().deferredBackup; deferred.pending) {
    // Renamed into place already: only its waits for the disk are given up.
    int error = 0;
    PosixEnv().Close(deferred.fd, &error);
    PosixEnv().Close(deferred.directory, &error);
    deferred = DeferredBackup{};
  }
  if (state().listing.held && !OpenAsHandle(state().listing.fd)) {
    int error = 0;
    PosixEnv().Close(state().listing.fd, &error);
  }
  state().listing = ListingLock{};
  state().lastBackup = CommittedFile{};
}

}  // namespace platform::dos::replacement
