#include "platform/dos/replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/dos/dos_state_access.h"
#include "platform/dos/host_fs.h"
#include "platform/process/signal_cleanup.h"

namespace platform::dos::replacement {
namespace {

constexpr char kTemporaryPrefix[] = ".dravelt-";
constexpr char kKeptPrefix[] = ".dravelt-kept-";
// A temporary file this old that no run holds was left by a run that died.
constexpr int64_t kStaleSeconds = 60;

TemporaryFiles& temporaries() { return Temporaries(); }

// Runs inside the ending-signal handlers: removes every temporary file
// still under way, with nothing but unlinkat.
void RemovePendingOnSignal() {
  const TemporaryFiles* files = TemporariesIfInstalled();
  if (files == nullptr) return;
  for (const PendingTemporary& pending : files->pending) {
    if (!pending.active) continue;
    // A rename onto another name of the same file does nothing, so the
    // hidden name is removed after it in any case.
    if (pending.restoreAs[0] != '\0') ::renameat(pending.directory, pending.name, pending.directory, pending.restoreAs);
    ::unlinkat(pending.directory, pending.name, 0);
  }
  // A listing replaced earlier in the run is on the disk before the end.
  if (files->directoryToSync >= 0) ::fsync(files->directoryToSync);
}

void InstallSignalCleanup() {
  if (temporaries().cleanupInstalled) return;
  process::SetSignalCleanup(RemovePendingOnSignal);
  temporaries().cleanupInstalled = true;
}

size_t FreeSlot() {
  size_t slot = 0;
  while (slot < kMostAtOnce && temporaries().pending[slot].active) ++slot;
  return slot;
}

void NoteSlot(size_t slot, int directory, const std::string& name, const std::string& restoreAs = "") {
  PendingTemporary& pending = temporaries().pending[slot];
  std::snprintf(pending.name, sizeof pending.name, "%s", name.c_str());
  std::snprintf(pending.restoreAs, sizeof pending.restoreAs, "%s",
                restoreAs.size() < sizeof pending.restoreAs ? restoreAs.c_str() : "");
  pending.directory = directory;
  pending.active = 1;
}

// How long ago a run last worked on a hidden file is its change time: a
// write renews it, and so does the swap that hides an earlier backup (whose
// modification time is that backup's own, old stamp).
bool IsOldEnough(const struct stat& info, int64_t now) { return now - info.st_ctim.tv_sec > kStaleSeconds; }

// A leftover this run may remove: a regular file of its own user's, old
// enough. Another user's is left alone: a run of root's in a shared
// directory takes nothing its owner could not have removed himself.
bool MayRemove(const struct stat& info, int64_t now) {
  return S_ISREG(info.st_mode) && info.st_uid == Env().EffectiveUser() && IsOldEnough(info, now);
}

// Removes one ".dravelt-" file when it is one this run may remove and no
// run holds it; answers whether it was removed.
bool RemoveIfStale(int directory, const std::string& name, int64_t now) {
  int error = 0;
  struct stat before;
  if (Env().Fstatat(directory, name, &before, AT_SYMLINK_NOFOLLOW, &error) != 0) return false;
  if (!MayRemove(before, now)) return false;
  const int fd = Env().Openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, &error);
  if (fd < 0) return false;
  struct stat opened;
  const bool same = Env().Fstat(fd, &opened, &error) == 0 && opened.st_dev == before.st_dev &&
                    opened.st_ino == before.st_ino && MayRemove(opened, now);
  // A run that still works on it holds its lock.
  const bool removed =
      same && Env().Flock(fd, LOCK_EX | LOCK_NB, &error) == 0 && Env().Unlinkat(directory, name, &error) == 0;
  CloseQuietly(fd);
  return removed;
}

}  // namespace

int HoldFile(int fd, int* error) {
  if (Env().Flock(fd, LOCK_EX | LOCK_NB, error) == 0) return 0;
  // Held already (EWOULDBLOCK): no sweep takes it either.
  return *error == EWOULDBLOCK || *error == ENOLCK || *error == EOPNOTSUPP || *error == ENOSYS ? 0 : -1;
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, signalNumber);
  ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void CloseQuietly(int fd) {
  int error = 0;
  if (fd >= 0) Env().Close(fd, &error);
}

namespace {

std::string RandomName(const char* prefix) {
  uint8_t bytes[8] = {};
  if (int error = 0; Env().RandomBytes(bytes, sizeof bytes, &error) != static_cast<ssize_t>(sizeof bytes)) {
    // No randomness to be had: O_EXCL still keeps the create safe, and the
    // clock with a count keeps the names apart.
    static uint64_t made = 0;
    struct timespec now {};
    Env().WallClock(&now, &error);
    const uint64_t fallback = (static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30) *
                                  0x9E3779B97F4A7C15ull +
                              ++made;
    std::memcpy(bytes, &fallback, sizeof bytes);
  }
  char name[sizeof kKeptPrefix + 16];
  std::snprintf(name, sizeof name, "%s%02x%02x%02x%02x%02x%02x%02x%02x", prefix, bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  return name;
}

}  // namespace

std::string RandomTemporaryName() { return RandomName(kTemporaryPrefix); }

std::string RandomKeptName() { return RandomName(kKeptPrefix); }

int UnusedKeptName(int directory, std::string* name, int* error) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *name = RandomKeptName();
    struct stat existing;
    if (Env().Fstatat(directory, *name, &existing, AT_SYMLINK_NOFOLLOW, error) != 0) return *error == ENOENT ? 0 : -1;
  }
  *error = EEXIST;
  return -1;
}

int RenameTemporary(Replacement& replacement, const std::string& name, int* error) {
  // Copied first: once renamed, nothing may fail before the replacement knows.
  std::string renamed = name;
  if (Env().Renameat(replacement.directory.Get(), replacement.temporaryName, renamed, error) != 0) return -1;
  replacement.temporaryName.swap(renamed);
  if (replacement.pendingSlot < kMostAtOnce) NoteSlot(replacement.pendingSlot, replacement.directory.Get(), name);
  return 0;
}

void SweepStaleTemporaries(int directory, const std::string& pathInIt) {
  const std::string& path = pathInIt;
  std::set<std::string>& swept = SweptDirectories();
  struct stat info;
  int error = 0;
  if (Env().Fstat(directory, &info, &error) != 0) return;
  const std::string identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  if (!swept.insert(identity).second) return;
  // The names are listed by path: only when that path still leads to the
  // directory held are they looked for in it (a name listed elsewhere
  // would only be looked for, never removed elsewhere, but is no leftover here).
  struct stat listed;
  if (Env().Stat(names::DirectoryOf(path), &listed, &error) != 0 || listed.st_dev != info.st_dev ||
      listed.st_ino != info.st_ino) {
    return;
  }
  std::vector<std::string> entries;
  if (!names::EntriesBeside(path, entries)) return;
  struct timespec clock {};
  if (Env().WallClock(&clock, &error) != 0) return;
  const int64_t now = static_cast<int64_t>(clock.tv_sec);
  for (const std::string& name : entries) {
    const bool hidden = name.compare(0, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) == 0;
    const bool kept = name.compare(0, sizeof kKeptPrefix - 1, kKeptPrefix) == 0;
    if (hidden && !kept) RemoveIfStale(directory, name, now);
  }
}

size_t NotePending(int directory, const std::string& name, const std::string& restoreAs) {
  InstallSignalCleanup();
  const size_t slot = FreeSlot();
  if (slot < kMostAtOnce) NoteSlot(slot, directory, name, restoreAs);
  return slot;
}

void ForgetPending(size_t slot) {
  if (slot < kMostAtOnce) temporaries().pending[slot].active = 0;
}

int Start(Descriptor directory, const std::string& targetName, const std::string& targetPath, const Rights& rights,
          Replacement& replacement, Descriptor* file, int* error) {
  const size_t slot = FreeSlot();
  if (slot == kMostAtOnce) {
    *error = EMFILE;
    return -1;  // (the directory is closed as it goes)
  }
  InstallSignalCleanup();
  SweepStaleTemporaries(directory.Get(), targetPath);
  // Everything but the descriptor is made before the file: once it exists
  // nothing may fail before its replacement knows it.
  Replacement made{.directory = std::move(directory),
                   .targetName = targetName.empty() ? names::FileNameOf(targetPath) : targetName,
                   .targetPath = targetPath,
                   .rights = rights,
                   .pendingSlot = slot};
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    made.temporaryName = RandomTemporaryName();
    // Noted for the signal handlers before it exists: removing a name not
    // made yet does no harm, a file made unnoted could be left behind.
    NoteSlot(slot, made.directory.Get(), made.temporaryName);
    try {
      fd = Env().Openat(made.directory.Get(), made.temporaryName,
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600, error);
    } catch (const std::bad_alloc&) {
      // Memory ran out in a cache beneath, perhaps once the file was made:
      // its name goes, as an ending signal would take it.
      int ignored = 0;
      Env().Unlinkat(made.directory.Get(), made.temporaryName, &ignored);
      temporaries().pending[slot].active = 0;
      throw;
    }
    if (fd < 0) temporaries().pending[slot].active = 0;
    if (fd < 0 && *error != EEXIST) break;
  }
  if (fd < 0) return -1;  // (the directory is closed as `made` goes)
  // Held while it exists, so another run's sweep never takes it for a
  // leftover. A file system without locks still has the age rule.
  if (HoldFile(fd, error) != 0) {
    Env().Unlinkat(made.directory.Get(), made.temporaryName, error);
    temporaries().pending[slot].active = 0;
    CloseQuietly(fd);
    made.directory.Reset();
    return -2;
  }
  file->Reset(fd);
  replacement = std::move(made);
  return 0;
}

int GiveRights(const Replacement& replacement, BufferedFile& file, int* error) {
  const Rights& rights = replacement.rights;
  // The rights go to the file as written: its waiting bytes go out, and the
  // space reserved past its end is given back, first.
  if (file.Settle(error) != 0) return -1;
  const int fd = file.Fd();
  // Root gives the owner and group; anyone else may only give a group of
  // their own, which is tried without insisting.
  if (rights.changeOwner && Env().Fchown(fd, rights.owner, rights.group, error) != 0 &&
      Env().EffectiveUser() == 0) {
    return -1;
  }
  return Env().Fchmod(fd, rights.mode, error);
}

int RenameIntoPlace(Replacement& replacement, int* error) {
  if (Env().Renameat(replacement.directory.Get(), replacement.temporaryName, replacement.targetName, error) != 0) return -1;
  ForgetPending(replacement.pendingSlot);
  return 0;
}

int ExchangeIntoPlace(Replacement& replacement, std::string* keptName, size_t* keptSlot, int* error) {
  // Room made first: once swapped, nothing may fail before the caller knows.
  keptName->reserve(replacement.temporaryName.size());
  if (Env().Exchangeat(replacement.directory.Get(), replacement.temporaryName, replacement.targetName, error) != 0) {
    return -1;
  }
  NoteSlot(replacement.pendingSlot, replacement.directory.Get(), replacement.temporaryName, replacement.targetName);
  keptName->assign(replacement.temporaryName);
  *keptSlot = replacement.pendingSlot;
  replacement.pendingSlot = kMostAtOnce;
  return 0;
}

int Remove(Replacement& replacement, int* error) {
  int unlinkError = 0;
  const bool removed = Env().Unlinkat(replacement.directory.Get(), replacement.temporaryName, &unlinkError) == 0;
  Finish(replacement).Reset();
  if (removed) return 0;
  if (error != nullptr) *error = unlinkError;
  return -1;
}

Descriptor Finish(Replacement& replacement) {
  ForgetPending(replacement.pendingSlot);
  Descriptor directory = std::move(replacement.directory);
  replacement = Replacement{};
  return directory;
}

int Sync(int fd, int* error) {
  if (Env().Fsync(fd, error) == 0 || *error == EINVAL) return 0;
  return -1;
}

int Sync(BufferedFile& file, int* error) {
  if (file.Sync(error) == 0 || *error == EINVAL) return 0;
  return -1;
}

int StartWriteback(BufferedFile& file, int* error) {
  if (file.StartWriteback(error) == 0) return 0;
  // ENOSYS, EINVAL, EOPNOTSUPP or a descriptor that is no file (ESPIPE):
  // the fsync still writes everything. Anything else fails the data itself.
  return *error == ENOSYS || *error == EINVAL || *error == EOPNOTSUPP || *error == ESPIPE ? 0 : -1;
}

}  // namespace platform::dos::replacement
