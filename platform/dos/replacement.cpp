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
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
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

void RemoveTemporary(Replacement& replacement) {
  int error = 0;
  Env().Unlinkat(replacement.directory, replacement.temporaryName, &error);
  Finish(replacement);
}

Answer FailCommit(Replacement& replacement, int error) {
  RemoveTemporary(replacement);
  if (error == ENOSPC || error == EDQUOT) return failure::Fail(errors::kAccessDenied, kInsufficientDiskSpace);
  return failure::FromHostError(error, errors::Operation::Other);
}

int SyncDescriptor(int fd, int* error) {
  if (Env().Fsync(fd, error) == 0 || *error == EINVAL) return 0;
  return -1;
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
    const mode_t mask = ::umask(0);
    ::umask(mask);
    rights.mode = fallback & ~mask;
    return rights;
  }
  rights.mode = state().listing.mode & 07777;
  rights.owner = state().listing.owner;
  rights.group = state().listing.group;
  // Root gives the owner and group; anyone else may only give a group of
  // their own, which the commit tries without insisting.
  rights.changeOwner = ::geteuid() == 0 || state().listing.group != ::getegid();
  return rights;
}

int Start(int directory, const std::string& path, const Rights& rights, bool isListing, int* error) {
  size_t slot = 0;
  while (slot < kMostAtOnce && state().replacements[slot].inUse) ++slot;
  if (slot == kMostAtOnce) {
    CloseQuietly(directory);
    *error = EMFILE;
    return -1;
  }
  InstallSignalCleanup();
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
  Replacement& replacement = state().replacements[slot];
  replacement = Replacement{.inUse = true,
                            .fd = fd,
                            .directory = directory,
                            .temporaryName = temporaryName,
                            .targetName = FileNameOf(path),
                            .targetPath = path,
                            .isListing = isListing,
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
  int error = 0;
  struct stat info;
  const bool ready =
      Env().Fchmod(fd, replacement.mode, &error) == 0 &&
      (!replacement.changeOwner || Env().Fchown(fd, replacement.owner, replacement.group, &error) == 0 ||
       ::geteuid() != 0) &&
      SyncDescriptor(fd, &error) == 0 && Env().Fstat(fd, &info, &error) == 0;
  if (!ready) {
    CloseQuietly(fd);
    return FailCommit(replacement, error);
  }
  // A close that fails (a network file system reports lost writes there)
  // drops the replacement too.
  if (Env().Close(fd, &error) != 0) return FailCommit(replacement, error);
  if (replacement.isListing && !ListingUnchanged(replacement)) {
    // Another program changed the listing during the run: what it wrote stays.
    RemoveTemporary(replacement);
    return failure::Fail(errors::kAccessDenied, errors::kSharingViolation);
  }
  if (Env().Renameat(replacement.directory, replacement.temporaryName, replacement.targetName, &error) != 0) {
    return FailCommit(replacement, error);
  }
  state().pending[replacement.pendingSlot].active = 0;
  names::ForgetListings();
  if (!replacement.isListing) {
    state().lastBackup = {true, replacement.targetPath, static_cast<uint64_t>(info.st_dev),
                        static_cast<uint64_t>(info.st_ino)};
  }
  const int synced = SyncDescriptor(replacement.directory, &error);
  Finish(replacement);
  if (synced != 0) {
    if (error == ENOSPC || error == EDQUOT) return failure::Fail(errors::kAccessDenied, kInsufficientDiskSpace);
    return failure::FromHostError(error, errors::Operation::Other);
  }
  return {false, 0};
}

Answer LockListing(int fd) {
  ReleaseListing();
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
  if (state().listing.held && !OpenAsHandle(state().listing.fd)) {
    int error = 0;
    PosixEnv().Close(state().listing.fd, &error);
  }
  state().listing = ListingLock{};
  state().lastBackup = CommittedFile{};
}

}  // namespace platform::dos::replacement
