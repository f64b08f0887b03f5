#include "platform/dos/listing_transaction.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_failure.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_state.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/replacement.h"
#include "platform/host/host.h"

namespace platform::dos::transaction {
namespace {

using errors::Operation;
using failure::Fail;
using failure::FromHostError;
using handles::HandleRecord;
using handles::Role;
using replacement::CloseQuietly;

Transaction& state() { return CurrentHost().dos.transaction; }

// Another program changed or moved the listing during the run.
Answer Changed() { return Fail(errors::kAccessDenied, errors::kSharingViolation); }

// The answer to a commit step that failed with `error`: a full disk is told apart.
Answer CommitFailure(int error) { return failure::FromCommitError(error); }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool IsListing(const struct stat& info) {
  const Listing& listing = state().listing;
  return static_cast<uint64_t>(info.st_dev) == listing.device && static_cast<uint64_t>(info.st_ino) == listing.inode;
}

// The listing as the copy saw it: same file, same size and times.
bool AsCopied(const struct stat& info) {
  const Listing& listing = state().listing;
  return IsListing(info) && info.st_size == listing.size && SameTime(info.st_mtim, listing.modified) &&
         SameTime(info.st_ctim, listing.changed);
}

// --- the backup ---

// Its fsync and its directory's: 0, or the errno of the step that failed.
int MakeBackupDurable() {
  PlacedBackup& backup = state().backup;
  if (!backup.placed || backup.durable || backup.syncError != 0) return backup.syncError;
  int error = 0;
  if (replacement::Sync(backup.fd, &error) == 0 && replacement::Sync(backup.directory, &error) == 0) {
    error = 0;
  }
  // A close that fails (lost writes on a network file system) fails it too.
  int closeError = 0;
  if (Env().Close(backup.fd, &closeError) != 0 && error == 0) error = closeError;
  backup.fd = -1;
  backup.durable = error == 0;
  backup.syncError = error;
  return error;
}

// Removes the hidden link of the file that stood at the backup's name.
void ForgetEarlierBackup() {
  PlacedBackup& backup = state().backup;
  if (!backup.earlierKept) return;
  int error = 0;
  Env().Unlinkat(backup.directory, backup.earlierName, &error);
  CloseQuietly(backup.earlierFd);
  replacement::ForgetPending(backup.earlierSlot);
  backup.earlierKept = false;
  backup.earlierFd = -1;
}

// Puts the earlier file back at the backup's name, over the new backup.
bool RestoreEarlierBackup(int* failure) {
  PlacedBackup& backup = state().backup;
  // Never replaced: the earlier file is still at its name, only its second
  // name goes.
  if (!backup.placed) {
    ForgetEarlierBackup();
    return true;
  }
  int& error = *failure;
  if (Env().Renameat(backup.directory, backup.earlierName, backup.name, &error) != 0) return false;
  replacement::ForgetPending(backup.earlierSlot);
  CloseQuietly(backup.earlierFd);
  backup.earlierKept = false;
  backup.earlierFd = -1;
  CloseQuietly(backup.fd);  // the new backup is gone: nothing of it to sync
  backup.fd = -1;
  if (replacement::Sync(backup.directory, &error) != 0) return false;
  backup.durable = true;
  return true;
}

void CloseBackup() {
  PlacedBackup& backup = state().backup;
  ForgetEarlierBackup();
  CloseQuietly(backup.fd);
  // Until the backup is placed its directory is its replacement's.
  if (backup.placed) CloseQuietly(backup.directory);
  backup = PlacedBackup{};
}

// Keeps the file at the backup's name under a hidden name, so a run that
// changes nothing can put it back. Without it (a file system without hard
// links) the new backup simply replaces it.
// Answers 0, or the errno of a look at the name or of a hold that failed.
int KeepEarlierBackup(int directory, const std::string& name, const std::string& path) {
  PlacedBackup& backup = state().backup;
  int error = 0;
  struct stat earlier;
  if (Env().Fstatat(directory, name, &earlier, AT_SYMLINK_NOFOLLOW, &error) != 0) return error == ENOENT ? 0 : error;
  // Everything the names need is made before the link, so that once it
  // exists nothing can fail before it is known.
  backup.path = path;
  size_t slot = replacement::kMostAtOnce;
  bool linked = false;
  for (int attempt = 0; attempt < replacement::kNameAttempts && !linked; ++attempt) {
    backup.earlierName = replacement::RandomTemporaryName();
    // Interrupted before the listing changes, the run leaves the earlier file.
    slot = replacement::NotePending(directory, backup.earlierName, name);
    if (slot == replacement::kMostAtOnce) return 0;
    linked = Env().Linkat(directory, name, backup.earlierName, &error) == 0;
    if (!linked) replacement::ForgetPending(slot);
    if (!linked && error != EEXIST) break;
  }
  if (!linked) {
    // A file system without hard links: the new backup simply replaces it.
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV ? 0 : error;
  }
  backup.directory = directory;  // the replacement's, until the backup is placed
  backup.earlierKept = true;
  backup.earlierSlot = slot;
  const std::string& hidden = backup.earlierName;
  if (S_ISREG(earlier.st_mode)) {
    backup.earlierFd =
        Env().Openat(directory, hidden, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, &error);
    if (backup.earlierFd >= 0 && replacement::HoldFile(backup.earlierFd, &error) != 0) return error;
  }
  return 0;
}

// --- the lock ---

// A replaced listing at least this big is freed by a process of its own:
// freeing takes about 0.3 ms per MiB where the disk discards the blocks,
// starting that process about as long as freeing 2 MiB.
constexpr off_t kFreedInBackgroundBytes = 8 * 1024 * 1024;

// Whether a handle still has `fd` (then it is the handle's to close).
bool OpenAsHandle(int fd) {
  for (uint16_t handle : handles::OpenHandles()) {
    if (handles::Find(handle)->fd == fd) return true;
  }
  return false;
}

void ReleaseLock() {
  Listing& listing = state().listing;
  if (listing.fd < 0) return;
  int error = 0;
  if (OpenAsHandle(listing.fd)) {
    Env().Flock(listing.fd, LOCK_UN, &error);  // the handle keeps its descriptor
  } else if (listing.unnamed && listing.size >= kFreedInBackgroundBytes) {
    // The last reference of the replaced file: freeing its blocks need not
    // hold up the run (nothing of it can fail that the run would report).
    Env().CloseInBackground(listing.fd, &error);
  } else {
    CloseQuietly(listing.fd);  // the lock goes with its descriptor
  }
  listing = Listing{};
}

// --- the rewrite ---

// The rights of the listing's replacement: its bits and, where the process
// may, its owner and group.
replacement::Rights ListingRights() {
  const Listing& listing = state().listing;
  replacement::Rights rights;
  rights.mode = listing.mode & 07777;
  rights.owner = listing.owner;
  rights.group = listing.group;
  rights.changeOwner = Env().EffectiveUser() == 0 || listing.group != Env().EffectiveGroup();
  return rights;
}

// A rename could not keep what the listing has: its owner (the process is
// neither root nor the owner) or its other hard links.
bool RenameLosesSomething() {
  const uid_t user = Env().EffectiveUser();
  return (user != 0 && user != state().listing.owner) || state().listing.links > 1;
}

// The directory cannot take a new file: the listing is rewritten in place.
bool DirectoryRefusesNewFile(int error) {
  return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT || error == EMLINK;
}

// The file a path ends at once every link is followed: the path itself
// unless its last part is a link. Answers 0 or an errno.
int LinkTargetOf(const std::string& path, std::string* target) {
  struct stat atName;
  int error = 0;
  if (Env().Lstat(path, &atName, &error) != 0) return error;
  if (!S_ISLNK(atName.st_mode)) {
    *target = path;
    return 0;
  }
  return Env().RealPath(path, target, &error) == 0 ? 0 : error;
}

// The listing's descriptor opened again for writing: through the process's
// own descriptor table, so the very file locked is opened and nothing at
// its name (a link, a FIFO, a device put there since) is.
int ReopenListing(int flags, int* error) {
  const std::string self = "/proc/self/fd/" + std::to_string(state().listing.fd);
  const int fd = Env().Open(self, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, error);
  if (fd < 0) return -1;
  struct stat info;
  if (Env().Fstat(fd, &info, error) != 0) {
    CloseQuietly(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode) || !IsListing(info)) {
    CloseQuietly(fd);
    *error = ESTALE;
    return -1;
  }
  return fd;
}

Answer OpenInPlace(int flags, HandleRecord& record) {
  int error = 0;
  const int fd = ReopenListing(flags, &error);
  if (fd < 0) {
    if (error == ESTALE || error == ENOENT) return Changed();
    return FromHostError(error, Operation::Open);
  }
  record.fd = fd;
  record.role = Role::RewriteInPlace;
  state().inPlace = InPlace{.active = true, .fd = fd, .changed = false};
  state().phase = Phase::Rewriting;
  return {false, 0};
}

// Right before the rename: the listing at its name in `directory` must be
// the file copied, unchanged. Answers what failed: a change (sharing
// violation), or the errno of a look that could not be made.
Answer CheckUnchanged(int directory, const std::string& name) {
  struct stat now;
  int error = 0;
  if (Env().Fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW, &error) != 0) {
    return error == ENOENT || error == ENOTDIR ? Changed() : FromHostError(error, Operation::Other);
  }
  return AsCopied(now) ? Answer{false, 0} : Changed();
}

// Reads exactly `count` bytes: 0, 1 at an early end, or -1 with *error.
int ReadFully(int fd, uint8_t* into, size_t count, int* error) {
  for (size_t got = 0; got < count;) {
    const ssize_t read = Env().Read(fd, into + got, count - got, error);
    if (read < 0) return -1;
    if (read == 0) return 1;
    got += static_cast<size_t>(read);
  }
  return 0;
}

enum class Comparison { Same, Different, Failed };

// Whether the rewrite on `fd` (of `size` bytes) holds byte for byte what
// the listing holds; Failed with *error when either could not be read.
Comparison CompareWithListing(int fd, off_t size, int* error) {
  if (size != state().listing.size) return Comparison::Different;
  constexpr size_t kBlock = 64 * 1024;
  std::unique_ptr<uint8_t[]> ours(new (std::nothrow) uint8_t[kBlock]);
  std::unique_ptr<uint8_t[]> theirs(new (std::nothrow) uint8_t[kBlock]);
  if (!ours || !theirs) return Comparison::Different;  // then the rewrite is simply committed
  const int listing = state().listing.fd;
  if (Env().Lseek(fd, 0, SEEK_SET, error) != 0 || Env().Lseek(listing, 0, SEEK_SET, error) != 0) {
    return Comparison::Failed;
  }
  for (off_t left = size; left > 0;) {
    const size_t want = left < static_cast<off_t>(kBlock) ? static_cast<size_t>(left) : kBlock;
    const int a = ReadFully(fd, ours.get(), want, error);
    const int b = a < 0 ? 0 : ReadFully(listing, theirs.get(), want, error);
    if (a < 0 || b < 0) return Comparison::Failed;
    if (a > 0 || b > 0 || std::memcmp(ours.get(), theirs.get(), want) != 0) return Comparison::Different;
    left -= static_cast<off_t>(want);
  }
  return Comparison::Same;
}

// Drops the rewrite on `record`: the temporary file goes, the descriptor
// is closed, and the transaction ends.
Answer AbandonRewrite(HandleRecord& record, Answer answer) {
  if (record.replacement) replacement::Remove(*record.replacement);
  record.replacement.reset();
  CloseQuietly(record.fd);
  return EndWith(answer);
}

// The run changed nothing: the listing keeps its bytes, inode and stamp,
// and the earlier backup, if there was one, comes back.
Answer KeepUnchanged(HandleRecord& record) {
  int error = 0;
  const bool removed = replacement::Remove(*record.replacement, &error) == 0;
  record.replacement.reset();
  CloseQuietly(record.fd);
  if (!removed) {
    End();
    return CommitFailure(error);
  }
  return End();
}

Answer CommitReplacement(HandleRecord& record) {
  replacement::Replacement& rewrite = *record.replacement;
  int error = 0;
  struct stat written;
  if (Env().Fstat(record.fd, &written, &error) != 0) {
    return AbandonRewrite(record, FromHostError(error, Operation::Other));
  }
  if (const Answer unchanged = CheckUnchanged(rewrite.directory, rewrite.targetName); unchanged.failed) {
    return AbandonRewrite(record, unchanged);
  }
  switch (CompareWithListing(record.fd, written.st_size, &error)) {
    case Comparison::Same: return KeepUnchanged(record);
    case Comparison::Failed: return AbandonRewrite(record, FromHostError(error, Operation::Read));
    case Comparison::Different: break;
  }
  // Nothing of the listing changes before its backup is on the disk.
  if (const int backup = MakeBackupDurable(); backup != 0) return AbandonRewrite(record, CommitFailure(backup));
  if (replacement::GiveRights(rewrite, &error) != 0 || replacement::Sync(record.fd, &error) != 0) {
    return AbandonRewrite(record, CommitFailure(error));
  }
  // A close that fails (a network file system reports lost writes there)
  // drops the rewrite too.
  const int fd = record.fd;
  record.fd = -1;
  if (Env().Close(fd, &error) != 0) return AbandonRewrite(record, CommitFailure(error));
  if (const Answer unchanged = CheckUnchanged(rewrite.directory, rewrite.targetName); unchanged.failed) {
    return AbandonRewrite(record, unchanged);
  }
  if (replacement::RenameIntoPlace(rewrite, &error) != 0) return AbandonRewrite(record, CommitFailure(error));
  // The listing is replaced: the earlier backup is of no use any more.
  state().listingChanged = true;
  state().listing.unnamed = true;
  ForgetEarlierBackup();
  const int directory = replacement::Finish(rewrite, true);
  record.replacement.reset();
  const int synced = replacement::Sync(directory, &error);
  CloseQuietly(directory);
  End();
  if (synced != 0) {
    state().lastCommitUnconfirmed = true;
    return CommitFailure(error);
  }
  return {false, 0};
}

// Whether `count` bytes are what the listing holds at the rewrite's place
// (read from the locked descriptor, which follows the rewrite along).
Comparison CompareAhead(const void* bytes, size_t count, int* error) {
  InPlace& inPlace = state().inPlace;
  if (inPlace.position + static_cast<off_t>(count) > state().listing.size) return Comparison::Different;
  const int listing = state().listing.fd;
  // The descriptor is moved only once: the rewrite's writes follow each other.
  if (inPlace.listingOffset != inPlace.position) {
    if (Env().Lseek(listing, inPlace.position, SEEK_SET, error) < 0) return Comparison::Failed;
    inPlace.listingOffset = inPlace.position;
  }
  const auto* ours = static_cast<const uint8_t*>(bytes);
  uint8_t theirs[4096];
  for (size_t done = 0; done < count;) {
    const size_t step = std::min(count - done, sizeof theirs);
    const int read = ReadFully(listing, theirs, step, error);
    if (read < 0) return Comparison::Failed;
    inPlace.listingOffset += static_cast<off_t>(step);
    if (read > 0 || std::memcmp(ours + done, theirs, step) != 0) {
      inPlace.listingOffset = -1;  // where it stands is not known exactly
      return Comparison::Different;
    }
    done += step;
  }
  return Comparison::Same;
}

// The first change of the listing in place: its backup durable first, the
// listing still as copied; then the handle writes from the rewrite's place.
Answer BeginChanging(HandleRecord& record) {
  InPlace& inPlace = state().inPlace;
  {
    const replacement::SignalsHeld held;
    if (const int error = MakeBackupDurable(); error != 0) return CommitFailure(error);
  }
  struct stat now;
  int error = 0;
  if (Env().Fstat(record.fd, &now, &error) != 0) return FromHostError(error, Operation::Other);
  if (!AsCopied(now)) return Changed();
  if (Env().Lseek(record.fd, inPlace.position, SEEK_SET, &error) < 0) return FromHostError(error, Operation::Other);
  inPlace.matching = false;
  inPlace.changed = true;
  // From now on the new backup is what protects the listing.
  state().listingChanged = true;
  ForgetEarlierBackup();
  return {false, 0};
}

// The end of a rewrite in place: the listing must be as the run left it.
Answer EndInPlace(HandleRecord& record, bool settled) {
  InPlace& inPlace = state().inPlace;
  int error = 0;
  Answer answer{false, 0};
  // Shorter than the listing while matching all along: only its end goes.
  if (settled && inPlace.matching && inPlace.position != state().listing.size) answer = BeginChanging(record);
  if (settled && !answer.failed && inPlace.changed) {
    struct stat now;
    const off_t end = Env().Lseek(record.fd, 0, SEEK_CUR, &error);
    // The run writes straight on from where the rewrite first differed, so
    // where it stands is the furthest it wrote.
    const off_t expected = std::max(state().listing.size, end);
    if (end < 0 || Env().Fstat(record.fd, &now, &error) != 0) {
      answer = FromHostError(error, Operation::Other);
    } else if (now.st_size != expected) {
      answer = Changed();  // another program wrote past what this run wrote
    } else if (Env().Ftruncate(record.fd, end, &error) != 0 || replacement::Sync(record.fd, &error) != 0) {
      answer = CommitFailure(error);
    }
  }
  int closeError = 0;
  if (Env().Close(record.fd, &closeError) != 0 && !answer.failed && settled) answer = CommitFailure(closeError);
  state().inPlace = InPlace{};
  return EndWith(answer);
}

}  // namespace

Answer Begin(const HandleRecord& source) {
  if (const Answer earlier = End(); earlier.failed) return earlier;
  int error = 0;
  if (Env().Flock(source.fd, LOCK_EX | LOCK_NB, &error) != 0) {
    if (error == EWOULDBLOCK) return Fail(errors::kAccessDenied, errors::kSharingViolation);
    // A file system without locks: the check before the commit still guards the rewrite.
    if (error != ENOLCK && error != EOPNOTSUPP && error != ENOSYS) return FromHostError(error, Operation::Other);
  }
  struct stat info;
  struct stat atName;
  if (Env().Fstat(source.fd, &info, &error) != 0) {
    Env().Flock(source.fd, LOCK_UN, &error);
    return FromHostError(error, Operation::Other);
  }
  // The name must still denote the file locked: another run may have
  // replaced it between the open and the lock. A link at the name was
  // followed by the open (a trusted one), so it is followed here too.
  bool examined = Env().Lstat(source.path, &atName, &error) == 0;
  if (examined && S_ISLNK(atName.st_mode)) examined = Env().Stat(source.path, &atName, &error) == 0;
  if (!examined || atName.st_dev != info.st_dev || atName.st_ino != info.st_ino) {
    int unlockError = 0;
    Env().Flock(source.fd, LOCK_UN, &unlockError);
    if (!examined && error != ENOENT && error != ENOTDIR) return FromHostError(error, Operation::Other);
    return Fail(errors::kAccessDenied, errors::kSharingViolation);
  }
  state().listing = Listing{.fd = source.fd,
                            .path = source.path,
                            .device = static_cast<uint64_t>(info.st_dev),
                            .inode = static_cast<uint64_t>(info.st_ino),
                            .size = info.st_size,
                            .modified = info.st_mtim,
                            .changed = info.st_ctim,
                            .mode = info.st_mode,
                            .owner = info.st_uid,
                            .group = info.st_gid,
                            .links = info.st_nlink};
  state().phase = Phase::Locked;
  state().lastCommitUnconfirmed = false;
  return {false, 0};
}

Answer StartBackup(int directory, const std::string& path, bool readOnly, HandleRecord& record, int* error) {
  if (state().phase != Phase::Locked) {
    CloseQuietly(directory);
    *error = EINVAL;
    return Fail(errors::kAccessDenied);
  }
  // The listing's rights, with the owner's write bit (a backup is made with
  // the normal attribute, so the next run can replace it).
  replacement::Rights rights = ListingRights();
  rights.mode |= S_IWUSR;
  if (readOnly) rights.mode &= static_cast<mode_t>(~0222);
  auto backup = std::make_unique<replacement::Replacement>();
  if (replacement::Start(directory, names::FileNameOf(path), path, rights, *backup, error) != 0) return {true, 0};
  record.fd = backup->fd;
  record.role = Role::Backup;
  record.replacement = std::move(backup);
  state().phase = Phase::BackingUp;
  return {false, 0};
}

Answer PlaceBackup(HandleRecord& record) {
  replacement::Replacement& backup = *record.replacement;
  const replacement::SignalsHeld held;
  int error = 0;
  struct stat info;
  error = KeepEarlierBackup(backup.directory, backup.targetName, backup.targetPath);
  if (error != 0 || replacement::GiveRights(backup, &error) != 0 || replacement::StartWriteback(backup.fd, &error) != 0 ||
      Env().Fstat(backup.fd, &info, &error) != 0 || replacement::RenameIntoPlace(backup, &error) != 0) {
    // The earlier file is still at its name: its second name goes.
    ForgetEarlierBackup();
    state().backup = PlacedBackup{};
    replacement::Remove(backup);
    record.replacement.reset();
    CloseQuietly(record.fd);
    End();
    return CommitFailure(error);
  }
  PlacedBackup& placed = state().backup;
  placed.placed = true;
  placed.fd = record.fd;
  placed.name = backup.targetName;
  placed.path = backup.targetPath;
  placed.device = static_cast<uint64_t>(info.st_dev);
  placed.inode = static_cast<uint64_t>(info.st_ino);
  placed.directory = replacement::Finish(backup, true);
  record.replacement.reset();
  state().phase = Phase::BackupPlaced;
  return {false, 0};
}

bool PlacedBackupSwapped(const std::string& path, const struct stat& info) {
  const PlacedBackup& backup = state().backup;
  if (!backup.placed || backup.path != path) return false;
  return static_cast<uint64_t>(info.st_dev) != backup.device || static_cast<uint64_t>(info.st_ino) != backup.inode;
}

bool IsPlacedBackup(const std::string& path) { return state().backup.placed && state().backup.path == path; }

bool UnderWay() { return state().phase != Phase::Idle; }

Answer OpenRewrite(const std::string& hostPath, int flags, HandleRecord& record) {
  if (state().phase != Phase::BackupPlaced) return Changed();
  // The name must still denote the listing copied (a trusted link at it
  // stays a link: its target is what is rewritten).
  struct stat named;
  int error = 0;
  if (Env().Stat(hostPath, &named, &error) != 0) {
    return error == ENOENT || error == ENOTDIR ? Changed() : FromHostError(error, Operation::Open);
  }
  if (!IsListing(named)) return Changed();
  if ((state().listing.mode & S_IWUSR) == 0) return Fail(errors::kAccessDenied);
  if (RenameLosesSomething()) return OpenInPlace(flags, record);

  std::string target;
  if (const int lookError = LinkTargetOf(state().listing.path, &target); lookError != 0) {
    return lookError == ENOENT || lookError == ENOTDIR ? Changed() : FromHostError(lookError, Operation::Open);
  }
  const int directory = Env().Open(names::DirectoryOf(target), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &error);
  if (directory < 0) {
    if (error == EACCES || error == EPERM) return OpenInPlace(flags, record);
    return error == ENOENT || error == ENOTDIR ? Changed() : FromHostError(error, Operation::Open);
  }
  // The directory reached by name must hold the listing itself at that
  // name, not a link or another file put there since.
  const std::string name = names::FileNameOf(target);
  struct stat atName;
  if (Env().Fstatat(directory, name, &atName, AT_SYMLINK_NOFOLLOW, &error) != 0 || !S_ISREG(atName.st_mode) ||
      !IsListing(atName)) {
    CloseQuietly(directory);
    return Changed();
  }
  auto rewrite = std::make_unique<replacement::Replacement>();
  if (const int started = replacement::Start(directory, name, target, ListingRights(), *rewrite, &error); started != 0) {
    if (started == -1 && DirectoryRefusesNewFile(error)) return OpenInPlace(flags, record);
    return error == ENOENT || error == ENOTDIR ? Changed() : FromHostError(error, Operation::Open);
  }
  record.fd = rewrite->fd;
  record.role = Role::Rewrite;
  record.replacement = std::move(rewrite);
  state().phase = Phase::Rewriting;
  return {false, 0};
}

Answer BeforeInPlaceWrite(HandleRecord& record, const void* bytes, size_t count, bool* absorbed) {
  *absorbed = false;
  InPlace& inPlace = state().inPlace;
  int error = 0;
  if (inPlace.matching) {
    if (count == 0 && inPlace.position == 0) {
      *absorbed = true;  // the rewrite's opening cut: its length is settled at the close
      return {false, 0};
    }
    switch (count == 0 ? Comparison::Different : CompareAhead(bytes, count, &error)) {
      case Comparison::Same:
        inPlace.position += static_cast<off_t>(count);
        *absorbed = true;
        return {false, 0};
      case Comparison::Failed: return FromHostError(error, Operation::Read);
      case Comparison::Different: break;
    }
    if (const Answer first = BeginChanging(record); first.failed) return first;
  }
  return {false, 0};
}

Answer CloseRewrite(HandleRecord& record, bool settled) {
  const replacement::SignalsHeld held;
  if (record.role == Role::RewriteInPlace) return EndInPlace(record, settled);
  if (!record.replacement) {  // dropped already
    CloseQuietly(record.fd);
    End();
    return Fail(errors::kAccessDenied);
  }
  if (!settled || record.replacement->failed) return AbandonRewrite(record, Fail(errors::kAccessDenied));
  return CommitReplacement(record);
}

void DropRewrite(HandleRecord& record) {
  if (record.replacement) replacement::Remove(*record.replacement);
  record.replacement.reset();
}

bool KeepsDescriptor(int fd) { return fd >= 0 && state().listing.fd == fd; }

Answer CompleteBackup() {
  if (!state().backup.placed || state().backup.durable) return {false, 0};
  const replacement::SignalsHeld held;
  const int error = MakeBackupDurable();
  return error == 0 ? Answer{false, 0} : CommitFailure(error);
}

Answer End() {
  // A run that did not change the listing leaves the earlier backup too.
  Answer completed{false, 0};
  int error = 0;
  if (!state().listingChanged && state().backup.earlierKept) {
    const replacement::SignalsHeld held;
    if (!RestoreEarlierBackup(&error)) completed = CommitFailure(error);
  }
  if (const Answer synced = CompleteBackup(); synced.failed && !completed.failed) completed = synced;
  CloseBackup();
  ReleaseLock();
  state().inPlace = InPlace{};
  state().listingChanged = false;
  state().phase = Phase::Idle;
  return completed;
}

Answer EndWith(Answer answer) {
  const uint16_t extended = failure::LastExtendedError();
  const Answer ended = End();
  if (!answer.failed) return ended;
  // Ending the transaction may meet failures of its own; the answer is the
  // step's that failed first, and so is the extended error.
  return Fail(answer.value, extended);
}

bool LastCommitUnconfirmed() { return state().lastCommitUnconfirmed; }

}  // namespace platform::dos::transaction
