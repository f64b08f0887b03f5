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

#include "platform/dos/directory_walk.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_state_access.h"
#include "platform/dos/file_steps.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/pending_directory_sync.h"
#include "platform/dos/state_check.h"
#include "platform/dos/replacement.h"

namespace platform::dos::transaction {
namespace {

using errors::Operation;
using failure::Fail;
using replacement::CloseQuietly;

// Another program changed or moved the listing during the run.
Outcome Changed() { return Outcome::ChangedMeanwhile(); }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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

// Answers for a rewrite that could not begin: a name gone is a change.
Outcome OpenFailure(int error) {
  return error == ENOENT || error == ENOTDIR ? Changed() : Outcome::Host(error, Operation::Open);
}

// Reads exactly `count` bytes: 0, 1 at an early end, or -1 with *error.
int ReadFully(BufferedFile& file, uint8_t* into, size_t count, int* error) {
  for (size_t got = 0; got < count;) {
    const ssize_t read = file.Read(into + got, count - got, error);
    if (read < 0) return -1;
    if (read == 0) return 1;
    got += static_cast<size_t>(read);
  }
  return 0;
}

// A swap of two names failed only because this file system cannot swap.
bool CannotExchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// What the open of a file the transaction reads or writes found it to be.
FileShape ShapeOf(const struct stat& info, bool forWriting) {
  return {.forWriting = forWriting,
          .regular = S_ISREG(info.st_mode),
          .blockSize = info.st_blksize > 0 ? static_cast<off_t>(info.st_blksize) : 4096};
}

// A copy cut short by a power loss ends at a block boundary.
constexpr off_t kCutCopyBlock = 512;

// A replaced listing at least this big is freed by a process of its own:
// freeing takes about 0.3 ms per MiB where the disk discards the blocks,
// starting that process about as long as freeing 2 MiB.
constexpr off_t kFreedInBackgroundBytes = 8 * 1024 * 1024;

}  // namespace

// A write of the rewrite failed or was short: its replacement is never committed.
void ListingTransaction::NoteRewriteFailure() {
  if (rewrite_->replacement) rewrite_->replacement->failed = true;
}

bool ListingTransaction::IsListing(const struct stat& info) const {
  const Listing& listing = listing_;
  return static_cast<uint64_t>(info.st_dev) == listing.device && static_cast<uint64_t>(info.st_ino) == listing.inode;
}

// The listing as the copy saw it: same file, same size and times.
bool ListingTransaction::AsCopied(const struct stat& info) const {
  const Listing& listing = listing_;
  return IsListing(info) && info.st_size == listing.size && SameTime(info.st_mtim, listing.modified) &&
         SameTime(info.st_ctim, listing.changed);
}

// The listing in place is as this run's own last change left it.
bool ListingTransaction::AsLeft(const struct stat& info) const {
  const InPlace& inPlace = rewrite_->inPlace;
  return info.st_size == inPlace.size && SameTime(info.st_mtim, inPlace.modified) &&
         SameTime(info.st_ctim, inPlace.changedAt);
}

void ListingTransaction::NoteAsLeft(const struct stat& info) {
  InPlace& inPlace = rewrite_->inPlace;
  inPlace.size = info.st_size;
  inPlace.modified = info.st_mtim;
  inPlace.changedAt = info.st_ctim;
  inPlace.hostChangesNoted = rewrite_->fd.HostChanges();
}

// --- the backup ---

// Its fsync and its directory's: 0, or the errno of the step that failed.
int ListingTransaction::MakeBackupDurable() {
  PlacedBackup& backup = *backup_;
  if (!backup.placed || backup.durable || backup.syncError != 0) return backup.syncError;
  int error = 0;
  if (replacement::Sync(backup.fd, &error) == 0 &&
      directory_sync::SyncDirectory(backup.directory.Get(), &error) == 0) {
    error = 0;
  }
  // A close that fails (lost writes on a network file system) fails it too.
  int closeError = 0;
  if (backup.fd.Close(&closeError) != 0 && error == 0) error = closeError;
  backup.durable = error == 0;
  backup.syncError = error;
  return error;
}

// Ends the bookkeeping of the file kept from the backup's name: its hold,
// and the note that has an ending signal put it back.
void ListingTransaction::ReleaseEarlierBackup() {
  PlacedBackup& backup = *backup_;
  backup.earlierHold.Reset();
  replacement::ForgetPending(backup.earlierSlot);
  backup.earlierKept = false;
}

// Removes the hidden name of the file that stood at the backup's name:
// answers 0, or the errno of a removal that failed (the file stays kept,
// to be put back). `directory` holds both names.
int ListingTransaction::ForgetEarlierBackup(int directory) {
  PlacedBackup& backup = *backup_;
  if (!backup.earlierKept) return 0;
  int error = 0;
  if (Env().Unlinkat(directory, backup.earlierName, &error) != 0 && error != ENOENT) return error;
  ReleaseEarlierBackup();
  return 0;
}

// Whether the earlier file kept aside is a copy of this listing cut short:
// a whole number of blocks (none included) that is the listing's start.
// That is what a power loss leaves of a backup renamed into place before it
// reached the disk; it holds nothing the listing does not, and a run that
// changes nothing keeps its own whole copy instead.
bool ListingTransaction::EarlierBackupIsCutCopy() {
  const PlacedBackup& backup = *backup_;
  const Listing& listing = listing_;
  struct stat earlier;
  int error = 0;
  const int earlierFd = backup.earlierHold.Get();
  if (earlierFd < 0 || Env().Fstat(earlierFd, &earlier, &error) != 0 || !S_ISREG(earlier.st_mode) ||
      earlier.st_size >= listing.size || earlier.st_size % kCutCopyBlock != 0) {
    return false;
  }
  // Read through a buffered file of its own over the hold's descriptor,
  // which the hold keeps: it is let go of, not closed, at the end.
  BufferedFile theirsFile(Descriptor(earlierFd), ShapeOf(earlier, false));
  const auto compare = [&]() {
    if (theirsFile.Seek(0, SEEK_SET, &error) != 0 || listing_.fd.Seek(0, SEEK_SET, &error) != 0) return false;
    uint8_t ours[4096];
    uint8_t theirs[4096];
    for (off_t left = earlier.st_size; left > 0;) {
      const size_t step = left < static_cast<off_t>(sizeof ours) ? static_cast<size_t>(left) : sizeof ours;
      if (ReadFully(theirsFile, theirs, step, &error) != 0 || ReadFully(listing_.fd, ours, step, &error) != 0 ||
          std::memcmp(ours, theirs, step) != 0) {
        return false;
      }
      left -= static_cast<off_t>(step);
    }
    return true;
  };
  const bool cutCopy = compare();
  theirsFile.Release();
  return cutCopy;
}

// Puts the earlier file back at the backup's name, over the new backup.
bool ListingTransaction::RestoreEarlierBackup(int* failure) {
  PlacedBackup& backup = *backup_;
  int& error = *failure;
  // Never replaced: the earlier file is still at its name, only its second
  // name goes.
  if (!backup.placed) {
    error = ForgetEarlierBackup(backup.directory.Get());
    return error == 0;
  }
  if (Env().Renameat(backup.directory.Get(), backup.earlierName, backup.name, &error) != 0) return false;
  ReleaseEarlierBackup();
  backup.fd.Reset();  // the new backup is gone: nothing of it to sync
  if (directory_sync::SyncDirectory(backup.directory.Get(), &error) != 0) return false;
  backup.durable = true;
  return true;
}

void ListingTransaction::CloseBackup() {
  if (!backup_) return;
  PlacedBackup& backup = *backup_;
  // A hidden name that cannot be removed stays for a later run's sweep.
  if (ForgetEarlierBackup(backup.directory.Get()) != 0) ReleaseEarlierBackup();
  backup.fd.Reset();
  backup.directory.Reset();
  backup_.reset();
}

// Holds the file at the backup's name, so no other run's sweep takes it
// while it waits under a hidden name (only a regular file can be held).
int ListingTransaction::HoldEarlierBackup(int directory, const std::string& name, const struct stat& earlier,
                                          int* error) {
  if (!S_ISREG(earlier.st_mode)) return 0;
  const int fd = Env().Openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, error);
  if (fd < 0) return 0;  // gone or changed meanwhile: nothing to hold
  if (replacement::HoldFile(fd, error) != 0) {
    CloseQuietly(fd);
    return -1;
  }
  backup_->earlierHold.Reset(fd);
  return 0;
}

// Gives the file at the backup's name a second, hidden name before the
// backup is renamed over it (for a file system that cannot swap two names).
// Without hard links the new backup simply replaces it. Answers 0 or -1.
int ListingTransaction::LinkEarlierBackup(int directory, const std::string& name, int* error) {
  PlacedBackup& backup = *backup_;
  for (int attempt = 0; attempt < replacement::kNameAttempts; ++attempt) {
    backup.earlierName = replacement::RandomKeptName();
    // Interrupted before the listing changes, the run leaves the earlier file.
    const size_t slot = replacement::NotePending(directory, backup.earlierName, name);
    if (slot == replacement::kMostAtOnce) return 0;
    if (Env().Linkat(directory, name, backup.earlierName, error) == 0) {
      backup.earlierKept = true;
      backup.earlierSlot = slot;
      return 0;
    }
    replacement::ForgetPending(slot);
    if (*error != EEXIST) break;
  }
  return *error == EPERM || *error == EOPNOTSUPP || *error == EMLINK || *error == EXDEV ? 0 : -1;
}

// Puts the new backup `made` at its name. The file that stood there is kept
// under a hidden name, so a run that changes nothing can put it back: it is
// swapped with the backup's temporary file in one step, so the run never
// has two hidden files in the directory; where the file system cannot swap,
// it gets a second name before the rename. Answers 0, or -1 with *error.
int ListingTransaction::PlaceKeepingEarlier(replacement::Replacement& made, int* error) {
  PlacedBackup& backup = *backup_;
  struct stat earlier;
  if (Env().Fstatat(made.directory.Get(), made.targetName, &earlier, AT_SYMLINK_NOFOLLOW, error) != 0) {
    return *error == ENOENT ? replacement::RenameIntoPlace(made, error) : -1;
  }
  if (HoldEarlierBackup(made.directory.Get(), made.targetName, earlier, error) != 0) return -1;
  // The file swapped aside takes the temporary's name, so that name is made
  // one no sweep takes first: the earlier backup may be all that holds the
  // lines an earlier run removed, should this run die before it is back.
  // (The room for its name is made before anything is renamed; a kept
  // file of another run's that would have the same name is never replaced.)
  std::string keptName;
  if (replacement::UnusedKeptName(made.directory.Get(), &keptName, error) != 0) return -1;
  backup.earlierName.reserve(keptName.size());
  if (replacement::RenameTemporary(made, keptName, error) != 0) return -1;
  size_t slot = replacement::kMostAtOnce;
  if (replacement::ExchangeIntoPlace(made, &backup.earlierName, &slot, error) == 0) {
    backup.earlierKept = true;
    backup.earlierSlot = slot;
    return 0;
  }
  if (!CannotExchange(*error)) return -1;
  if (LinkEarlierBackup(made.directory.Get(), made.targetName, error) != 0) return -1;
  return replacement::RenameIntoPlace(made, error);
}

// --- the lock ---

void ListingTransaction::ReleaseLock() {
  Listing& listing = listing_;
  if (!listing.fd.IsOpen()) return;
  int error = 0;
  if (listing.unnamed && listing.size >= kFreedInBackgroundBytes) {
    // The last reference of the replaced file: freeing its blocks need not
    // hold up the run (nothing of it can fail that the run would report).
    listing.fd.CloseInBackground(&error);
  } else {
    listing.fd.Reset();  // the lock goes with its descriptor
  }
  listing = Listing{};
}

// --- the rewrite ---

// The rights of the listing's replacement: its bits and, where the process
// may, its owner and group.
replacement::Rights ListingTransaction::ListingRights() const {
  const Listing& listing = listing_;
  replacement::Rights rights;
  rights.mode = listing.mode & 07777;
  rights.owner = listing.owner;
  rights.group = listing.group;
  rights.changeOwner = Env().EffectiveUser() == 0 || listing.group != Env().EffectiveGroup();
  return rights;
}

// A rename could not keep what the listing has: its owner (the process is
// neither root nor the owner) or its other hard links.
bool ListingTransaction::RenameLosesSomething() const {
  const uid_t user = Env().EffectiveUser();
  return (user != 0 && user != listing_.owner) || listing_.links > 1;
}

// The listing's descriptor opened again for writing: through the process's
// own descriptor table, so the very file locked is opened and nothing at
// its name (a link, a FIFO, a device put there since) is.
int ListingTransaction::ReopenListing(int flags, struct stat* opened, int* error) {
  const std::string self = "/proc/self/fd/" + std::to_string(listing_.fd.Fd());
  const int fd = Env().Open(self, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, error);
  if (fd < 0) return -1;
  struct stat& info = *opened;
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

Outcome ListingTransaction::OpenInPlace(int flags) {
  int error = 0;
  struct stat opened;
  const int fd = ReopenListing(flags, &opened, &error);
  if (fd < 0) {
    if (error == ESTALE) return Changed();
    // The descriptor reopened is our own and open: it is missing only where
    // the host has no /proc, which is no change by another program.
    struct stat processTable;
    int statError = 0;
    if ((error == ENOENT || error == ENOTDIR) && Env().Stat("/proc/self/fd", &processTable, &statError) != 0) {
      LastListingFound().inPlaceWithoutProc = true;
      return Outcome::Denied();
    }
    if (error == ENOENT) return Changed();
    return Outcome::Host(error, Operation::Open);
  }
  RewriteState& rewrite = *rewrite_;
  rewrite.fd = BufferedFile(Descriptor(fd), ShapeOf(opened, true));
  rewrite.writesInPlace = true;
  rewrite_->inPlace = InPlace{.active = true, .changed = false};
  MoveTo(Phase::Rewriting);
  return Outcome::Success();
}

// Right before the rename: the listing at its name in `directory` must be
// the file copied, unchanged. Answers what failed: a change (sharing
// violation), or the errno of a look that could not be made.
Outcome ListingTransaction::CheckUnchanged(int directory, const std::string& name) {
  struct stat now;
  int error = 0;
  if (Env().Fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW, &error) != 0) {
    return error == ENOENT || error == ENOTDIR ? Changed() : Outcome::Host(error, Operation::Other);
  }
  return AsCopied(now) ? Outcome::Success() : Changed();
}

// Drops the rewrite: the temporary file goes, the descriptor is closed,
// and the transaction ends.
Outcome ListingTransaction::AbandonRewrite(Outcome answer) {
  if (rewrite_->replacement) replacement::Remove(*rewrite_->replacement);
  rewrite_->replacement.reset();
  rewrite_->fd.Reset();
  return ConcludeWith(answer);
}

Outcome ListingTransaction::CommitReplacement() {
  replacement::Replacement& rewrite = *rewrite_->replacement;
  int error = 0;
  if (const Outcome unchanged = CheckUnchanged(rewrite.directory.Get(), rewrite.targetName); unchanged.Failed()) {
    return AbandonRewrite(unchanged);
  }
  // Nothing of the listing changes before its backup is on the disk.
  if (const int backup = MakeBackupDurable(); backup != 0) return AbandonRewrite(Outcome::Commit(backup));
  if (replacement::GiveRights(rewrite, rewrite_->fd, &error) != 0 || replacement::Sync(rewrite_->fd, &error) != 0) {
    return AbandonRewrite(Outcome::Commit(error));
  }
  // A close that fails (a network file system reports lost writes there)
  // drops the rewrite too.
  if (rewrite_->fd.Close(&error) != 0) return AbandonRewrite(Outcome::Commit(error));
  if (const Outcome unchanged = CheckUnchanged(rewrite.directory.Get(), rewrite.targetName); unchanged.Failed()) {
    return AbandonRewrite(unchanged);
  }
  if (replacement::RenameIntoPlace(rewrite, &error) != 0) return AbandonRewrite(Outcome::Commit(error));
  listingChanged_ = true;
  listing_.unnamed = true;
  Descriptor directory = replacement::Finish(rewrite);
  rewrite_->replacement.reset();
  // With more listings to come, the directory's sync may wait for the next one made there.
  const int synced = directory_sync::AfterRename(std::move(directory), &error);
  Conclude();
  if (synced != 0) {
    LastListingFound().commitUnconfirmed = true;
    return Outcome::Commit(error);
  }
  return Outcome::Success();
}

// Whether `count` bytes are what the listing holds at the rewrite's place
// (read from the locked descriptor, which follows the rewrite along).
ListingTransaction::Comparison ListingTransaction::CompareAhead(const void* bytes, size_t count, int* error) {
  Matching& matching = rewrite_->matching;
  if (matching.position + static_cast<off_t>(count) > listing_.size) return Comparison::Different;
  BufferedFile& listing = listing_.fd;
  // The descriptor is moved only once: the rewrite's writes follow each other.
  if (matching.listingOffset != matching.position) {
    if (listing.Seek(matching.position, SEEK_SET, error) < 0) return Comparison::Failed;
    matching.listingOffset = matching.position;
  }
  const auto* ours = static_cast<const uint8_t*>(bytes);
  uint8_t theirs[4096];
  for (size_t done = 0; done < count;) {
    const size_t step = std::min(count - done, sizeof theirs);
    const int read = ReadFully(listing, theirs, step, error);
    if (read < 0) return Comparison::Failed;
    matching.listingOffset += static_cast<off_t>(step);
    if (read > 0 || std::memcmp(ours + done, theirs, step) != 0) {
      matching.listingOffset = -1;  // where it stands is not known exactly
      return Comparison::Different;
    }
    done += step;
  }
  return Comparison::Same;
}

// The first change of the listing in place: its backup durable first, the
// listing still as copied; then the handle writes from the rewrite's place.
Outcome ListingTransaction::BeginChanging() {
  InPlace& inPlace = rewrite_->inPlace;
  Matching& matching = rewrite_->matching;
  {
    const replacement::SignalsHeld held;
    if (const int error = MakeBackupDurable(); error != 0) return Outcome::Commit(error);
  }
  struct stat now;
  int error = 0;
  if (rewrite_->fd.Stat(&now, &error) != 0) return Outcome::Host(error, Operation::Other);
  if (!AsCopied(now)) return Changed();
  NoteAsLeft(now);
  // From now on the new backup is what protects the listing.
  if (const int kept = ForgetEarlierBackup(backup_->directory.Get()); kept != 0)
    return Outcome::Host(kept, Operation::Other);
  if (rewrite_->fd.Seek(matching.position, SEEK_SET, &error) < 0) {
    return Outcome::Host(error, Operation::Other);
  }
  // The listing's own descriptor reads the same file: what it read ahead
  // is stale from the first write in place on.
  listing_.fd.ReadAheadIsStale();
  inPlace.position = matching.position;
  matching.active = false;
  inPlace.changed = true;
  listingChanged_ = true;
  return Outcome::Success();
}

// The end of a rewrite in place: the listing must be as the run left it.
Outcome ListingTransaction::EndInPlace(bool settled) {
  InPlace& inPlace = rewrite_->inPlace;
  const Matching& matching = rewrite_->matching;
  int error = 0;
  Outcome answer;
  // Shorter than the listing while matching all along: only its end goes.
  if (settled && matching.active && !matching.givenUp && matching.position != listing_.size) {
    answer = BeginChanging();
  }
  if (settled && inPlace.checkError != 0) answer = Outcome::Host(inPlace.checkError, Operation::Other);
  if (settled && inPlace.changedMeanwhile) answer = Changed();
  if (settled && !answer.Failed() && inPlace.changed) {
    struct stat now;
    // The run writes straight on from where the rewrite first differed, so
    // where it stands is the end of what it wrote.
    const off_t end = rewrite_->fd.Seek(0, SEEK_CUR, &error);
    if (end < 0 || rewrite_->fd.Stat(&now, &error) != 0) {
      answer = Outcome::Host(error, Operation::Other);
    } else if (!AsLeft(now)) {
      answer = Changed();  // another program wrote since this run's last write
    } else if (rewrite_->fd.Truncate(end, &error) != 0 || replacement::Sync(rewrite_->fd, &error) != 0) {
      answer = Outcome::Commit(error);
    }
  }
  int closeError = 0;
  if (rewrite_->fd.Close(&closeError) != 0 && !answer.Failed() && settled) {
    answer = Outcome::Commit(closeError);
  }
  rewrite_->inPlace = InPlace{};
  return ConcludeWith(answer);
}

// The listing in place after all, changed from where the rewrite stands
// (its directory takes no new file).
Outcome ListingTransaction::ChangeInPlaceInstead(int flags) {
  // The descriptor of the listing matched so far is closed once the
  // listing is open in place.
  if (const Outcome opened = OpenInPlace(flags); opened.Failed()) return opened;
  return BeginChanging();
}

// Copies the first `length` bytes of the listing to `fd`, where it stands.
ListingTransaction::Copy ListingTransaction::CopyMatchedPart(BufferedFile& to, off_t length, int* error) {
  BufferedFile& listing = listing_.fd;
  rewrite_->matching.listingOffset = -1;
  if (listing.Seek(0, SEEK_SET, error) != 0) return Copy::ReadFailed;
  uint8_t block[16 * 1024];
  for (off_t left = length; left > 0;) {
    const size_t want = left < static_cast<off_t>(sizeof block) ? static_cast<size_t>(left) : sizeof block;
    const int read = ReadFully(listing, block, want, error);
    if (read < 0) return Copy::ReadFailed;
    if (read > 0) return Copy::ListingShorter;
    for (size_t put = 0; put < want;) {
      const ssize_t wrote = to.Write(block + put, want - put, error);
      if (wrote <= 0) {
        if (wrote == 0) *error = ENOSPC;
        const bool full = errors::Classify(*error, Operation::Write).kind == errors::Outcome::Kind::ShortWrite;
        return full ? Copy::DiskFull : Copy::WriteFailed;
      }
      put += static_cast<size_t>(wrote);
    }
    left -= static_cast<off_t>(want);
  }
  return Copy::Done;
}

// The first change of a rewrite that replaces the listing: the replacement
// is made, given the part of the listing the rewrite repeated, and the
// handle writes on in it. The earlier backup stays kept aside until the
// replacement is renamed over the listing, so a run that fails or is
// interrupted at any block still puts it back. Where the directory takes no
// new file, the listing is changed in place instead. A full disk met while
// copying leaves the replacement failed and its errno in `*diskFull`.
Outcome ListingTransaction::StartReplacement(int* diskFull) {
  PlannedReplacement planned = std::move(rewrite_->planned);
  rewrite_->planned = PlannedReplacement{};
  const off_t matched = rewrite_->matching.position;
  auto rewrite = std::make_unique<replacement::Replacement>();
  Descriptor temporary;
  int error = 0;
  const int started = replacement::Start(std::move(planned.directory), planned.name, planned.path, ListingRights(),
                                         *rewrite, &temporary, &error);
  if (started != 0) {
    if (started == -1 && DirectoryRefusesNewFile(error)) return ChangeInPlaceInstead(planned.flags);
    return OpenFailure(error);
  }
  // The temporary is a regular file of our own; its block is the host's
  // word. (Asked only where files buffer at all; where it cannot be
  // examined, it is written through.)
  const BufferingSizes& buffering = InstalledBuffering();
  struct stat made;
  const bool examined = (buffering.writeBehind || buffering.writebackSteps) &&
                        Env().Fstat(temporary.Get(), &made, &error) == 0;
  const FileShape shape = examined ? ShapeOf(made, true) : FileShape{.forWriting = true};
  rewrite_->fd = BufferedFile(std::move(temporary), shape);  // the listing matched so far is closed
  rewrite_->replacement = std::move(rewrite);
  rewrite_->matching = Matching{};
  switch (CopyMatchedPart(rewrite_->fd, matched, &error)) {
    case Copy::Done: return Outcome::Success();
    case Copy::DiskFull:
      rewrite_->replacement->failed = true;
      *diskFull = error;
      return Outcome::Success();
    case Copy::ReadFailed: return Outcome::Host(error, Operation::Read);
    case Copy::WriteFailed: return Outcome::Host(error, Operation::Write);
    case Copy::ListingShorter: return Changed();
  }
  return Outcome::Success();
}

// The rewrite's first change, either way.
Outcome ListingTransaction::FirstChange(int* diskFull) {
  if (rewrite_->writesInPlace) return BeginChanging();
  return StartReplacement(diskFull);
}

// A write of the rewrite while it matches: repeated, or its first change.
Outcome ListingTransaction::MatchOrChange(const void* bytes, size_t count, WriteStep* step) {
  Matching& matching = rewrite_->matching;
  int error = 0;
  switch (count == 0 ? Comparison::Different : CompareAhead(bytes, count, &error)) {
    case Comparison::Same:
      matching.position += static_cast<off_t>(count);
      *step = WriteStep::Absorbed;
      return Outcome::Success();
    case Comparison::Failed: return Outcome::Host(error, Operation::Read);
    case Comparison::Different: break;
  }
  int diskFull = 0;
  if (const Outcome first = FirstChange(&diskFull); first.Failed()) return first;
  if (diskFull != 0) *step = WriteStep::ShortWrite;
  return Outcome::Success();
}

Outcome Begin(BufferedFile& source, const std::string& path) {
  if (const Outcome earlier = End(); earlier.Failed()) return earlier;
  int error = 0;
  // The source is only read: nothing of it waits to be written before the lock.
  DRAVELT_CHECK_STATE(source.Settled(), "the listing locked has nothing waiting in its buffer");
  if (Env().Flock(source.Fd(), LOCK_EX | LOCK_NB, &error) != 0) {
    if (error == EWOULDBLOCK) return Changed();
    // A file system without locks: the check before the commit still guards the rewrite.
    if (error != ENOLCK && error != EOPNOTSUPP && error != ENOSYS) return Outcome::Host(error, Operation::Other);
  }
  struct stat info;
  struct stat atName;
  if (source.Stat(&info, &error) != 0) {
    Env().Flock(source.Fd(), LOCK_UN, &error);
    return Outcome::Host(error, Operation::Other);
  }
  // The listing's directory, reached once a name at a time (a link on the
  // way only when trusted), must hold the file locked at its name: another
  // run may have replaced it between the open and the lock, or the owner
  // of a directory on the way exchanged a name in it. A link at the name
  // was followed by the open (a trusted one), so it is followed here too.
  const std::string name = names::FileNameOf(path);
  Descriptor directory = walk::OpenDirectory(names::DirectoryOf(path), &error);
  bool examined = directory.IsOpen() &&
                  Env().Fstatat(directory.Get(), name, &atName, AT_SYMLINK_NOFOLLOW, &error) == 0;
  const bool namedByLink = examined && S_ISLNK(atName.st_mode);
  if (namedByLink) examined = Env().Fstatat(directory.Get(), name, &atName, 0, &error) == 0;
  if (!examined || atName.st_dev != info.st_dev || atName.st_ino != info.st_ino) {
    int unlockError = 0;
    Env().Flock(source.Fd(), LOCK_UN, &unlockError);
    if (!examined && error != ENOENT && error != ENOTDIR) return Outcome::Host(error, Operation::Other);
    return Changed();
  }
  TransactionSlot().emplace(Listing{.fd = std::move(source),
                                    .path = path,
                                    .directory = std::move(directory),
                                    .name = name,
                                    .namedByLink = namedByLink,
                                    .device = static_cast<uint64_t>(info.st_dev),
                                    .inode = static_cast<uint64_t>(info.st_ino),
                                    .size = info.st_size,
                                    .modified = info.st_mtim,
                                    .changed = info.st_ctim,
                                    .mode = info.st_mode,
                                    .owner = info.st_uid,
                                    .group = info.st_gid,
                                    .links = info.st_nlink},
                            ++TransactionsBegun());
  LastListingFound() = LastListing{};
  return Outcome::Success();
}

Outcome ListingTransaction::StartBackup(Descriptor directory, const std::string& path, bool readOnly,
                                        replacement::Replacement& made, Descriptor* file) {
  AssertState();
  if (phase_ != Phase::Locked) return Outcome::Denied();
  // The listing's rights, with the owner's write bit (a backup is made with
  // the normal attribute, so the next run can replace it).
  replacement::Rights rights = ListingRights();
  rights.mode |= S_IWUSR;
  if (readOnly) rights.mode &= static_cast<mode_t>(~0222);
  int error = 0;
  if (replacement::Start(std::move(directory), names::FileNameOf(path), path, rights, made, file, &error) != 0) {
    return Outcome::Host(error, Operation::Create);
  }
  backup_.emplace();
  MoveTo(Phase::BackingUp);
  return Outcome::Success();
}

Outcome ListingTransaction::PlaceBackup(replacement::Replacement& backup, BufferedFile fd) {
  AssertState();
  if (phase_ != Phase::BackingUp) {
    replacement::Remove(backup);
    return Outcome::Denied();
  }
  const replacement::SignalsHeld held;
  int error = 0;
  struct stat info;
  // Not placed: the earlier file is still at its name (a second name it got
  // goes) and the backup's temporary file goes.
  const auto dropUnplaced = [&] {
    if (ForgetEarlierBackup(backup.directory.Get()) != 0) ReleaseEarlierBackup();
    *backup_ = PlacedBackup{};
    replacement::Remove(backup);
    fd.Reset();
  };
  bool atItsName = false;
  try {
    atItsName = replacement::GiveRights(backup, fd, &error) == 0 && replacement::StartWriteback(fd, &error) == 0 &&
                fd.Stat(&info, &error) == 0 && PlaceKeepingEarlier(backup, &error) == 0;
  } catch (const std::bad_alloc&) {
    // Memory ran out on the way (every step that may run out comes before
    // the rename): nothing is left behind for the duplicator's failure.
    dropUnplaced();
    throw;
  }
  if (!atItsName) {
    dropUnplaced();
    Conclude();
    return Outcome::Commit(error);
  }
  // Placed: from here on nothing may fail (no allocation either) before the
  // backup knows its directory, its name and the earlier file kept aside.
  // Its writes all reached the file before the rename: the file channel 1
  // opens at its name holds it whole, with no buffer of another descriptor
  // to settle first.
  DRAVELT_CHECK_STATE(fd.Settled(), "the backup placed has nothing waiting in its buffer");
  PlacedBackup& placed = *backup_;
  placed.placed = true;
  placed.fd = std::move(fd);
  placed.name = std::move(backup.targetName);
  placed.path = std::move(backup.targetPath);
  placed.device = static_cast<uint64_t>(info.st_dev);
  placed.inode = static_cast<uint64_t>(info.st_ino);
  placed.directory = replacement::Finish(backup);
  MoveTo(Phase::BackupPlaced);
  return Outcome::Success();
}

bool ListingTransaction::PlacedBackupSwapped(const std::string& path, const struct stat& info) const {
  if (!backup_) return false;
  const PlacedBackup& backup = *backup_;
  if (!backup.placed || backup.path != path) return false;
  return static_cast<uint64_t>(info.st_dev) != backup.device || static_cast<uint64_t>(info.st_ino) != backup.inode;
}

bool ListingTransaction::IsPlacedBackup(const std::string& path) const {
  return backup_ && backup_->placed && backup_->path == path;
}

Outcome ListingTransaction::OpenPlacedBackup(int* fd) const {
  const PlacedBackup& backup = *backup_;
  const auto isPlaced = [&backup](const struct stat& info) {
    return S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_dev) == backup.device &&
           static_cast<uint64_t>(info.st_ino) == backup.inode;
  };
  const auto gone = [](int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? Changed() : Outcome::Host(error, Operation::Open);
  };
  struct stat atName;
  int error = 0;
  if (Env().Fstatat(backup.directory.Get(), backup.name, &atName, AT_SYMLINK_NOFOLLOW, &error) != 0) return gone(error);
  if (!isPlaced(atName)) return Changed();
  // Swapped between the look and the open, a FIFO does not wait (O_NONBLOCK)
  // and a link is not followed; what was opened is checked before use.
  Descriptor opened(Env().Openat(backup.directory.Get(), backup.name,
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, &error));
  if (!opened.IsOpen()) return gone(error);
  struct stat info;
  if (Env().Fstat(opened.Get(), &info, &error) != 0) return Outcome::Host(error, Operation::Open);
  if (!isPlaced(info)) return Changed();
  *fd = opened.Release();
  return Outcome::Success();
}

Descriptor ListingTransaction::DirectoryForCreate(const std::string& path, int* error) const {
  const Listing& listing = listing_;
  const std::string directory = names::DirectoryOf(path);
  if (listing.directory.IsOpen() && directory == names::DirectoryOf(listing.path)) {
    return walk::Reopen(listing.directory.Get(), error);
  }
  return walk::OpenDirectory(directory, error);
}

Outcome ListingTransaction::OpenRewrite(const std::string& hostPath, int flags) {
  AssertState();
  if (phase_ != Phase::BackupPlaced) return Changed();
  const Listing& listing = listing_;
  // The name must still denote the listing copied (a trusted link at it
  // stays a link: its target is what is rewritten); the listing's own name
  // is looked at in its directory, through the descriptor.
  struct stat named;
  int error = 0;
  const bool looked = hostPath == listing.path
                          ? Env().Fstatat(listing.directory.Get(), listing.name, &named,
                                          listing.namedByLink ? 0 : AT_SYMLINK_NOFOLLOW, &error) == 0
                          : Env().Stat(hostPath, &named, &error) == 0;
  if (!looked) return error == ENOENT || error == ENOTDIR ? Changed() : Outcome::Host(error, Operation::Open);
  if (!IsListing(named)) return Changed();
  if ((listing.mode & S_IWUSR) == 0) return Outcome::Denied();
  rewrite_.emplace();
  rewrite_->matching = Matching{.active = true};
  if (RenameLosesSomething()) return OpenInPlace(flags);

  // The replacement is made beside the file itself: in the listing's
  // directory, or where a trusted link at its name leads.
  std::string target = listing.path;
  std::string name = listing.name;
  Descriptor directory;
  if (!listing.namedByLink) {
    directory = walk::Reopen(listing.directory.Get(), &error);
  } else {
    if (const int lookError = LinkTargetOf(listing.path, &target); lookError != 0) return OpenFailure(lookError);
    name = names::FileNameOf(target);
    directory = walk::OpenDirectory(names::DirectoryOf(target), &error);
  }
  if (!directory.IsOpen()) {
    if (error == EACCES || error == EPERM) return OpenInPlace(flags);
    return OpenFailure(error);
  }
  // That directory must hold the listing itself at that name, not a link
  // or another file put there since.
  struct stat atName;
  if (Env().Fstatat(directory.Get(), name, &atName, AT_SYMLINK_NOFOLLOW, &error) != 0 || !S_ISREG(atName.st_mode) ||
      !IsListing(atName)) {
    return Changed();
  }
  // Nothing is made before the rewrite first differs from the listing;
  // until then the handle holds a descriptor of it for reading, opened in
  // that directory (no link followed, no wait for a FIFO, no /proc needed)
  // and checked to be the listing.
  Descriptor matching(Env().Openat(directory.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                                   0, &error));
  if (!matching.IsOpen()) return error == ELOOP ? Changed() : OpenFailure(error);
  struct stat opened;
  if (Env().Fstat(matching.Get(), &opened, &error) != 0) return Outcome::Host(error, Operation::Open);
  if (!S_ISREG(opened.st_mode) || !IsListing(opened)) return Changed();
  rewrite_->planned =
      PlannedReplacement{.directory = std::move(directory), .name = name, .path = target, .flags = flags};
  rewrite_->fd = BufferedFile(std::move(matching), ShapeOf(opened, false));
  rewrite_->writesInPlace = false;
  MoveTo(Phase::Rewriting);
  return Outcome::Success();
}

Outcome ListingTransaction::BeforeRewriteWrite(const void* bytes, size_t count, WriteStep* step) {
  *step = WriteStep::Write;
  Matching& matching = rewrite_->matching;
  if (!matching.active) {
    if (!rewrite_->writesInPlace || !rewrite_->inPlace.changed) return Outcome::Success();
    // In place, nothing is written over a change another program made
    // since this run's last change that reached the host (what waits in the
    // buffer has not: the look needs no write-out).
    struct stat now;
    int error = 0;
    if (rewrite_->fd.HostStat(&now, &error) != 0) return Outcome::Host(error, Operation::Other);
    return AsLeft(now) ? Outcome::Success() : Changed();
  }
  if (matching.givenUp || (count == 0 && matching.position == 0)) {
    // Given up, or the rewrite's opening cut (its length is settled at the close).
    *step = WriteStep::Absorbed;
    return Outcome::Success();
  }
  const Outcome answer = MatchOrChange(bytes, count, step);
  // A failure before the first change: the listing stays as it is.
  if (answer.Failed() && rewrite_->matching.active) rewrite_->matching.givenUp = true;
  return answer;
}

Outcome ListingTransaction::CloseRewrite(bool settled, bool dropped) {
  const replacement::SignalsHeld held;
  if (rewrite_->writesInPlace) return EndInPlace(settled);
  if (!rewrite_->replacement) {
    // Nothing made yet: the rewrite repeated the listing so far, or was given up.
    if (!settled || rewrite_->matching.givenUp || !rewrite_->matching.active) {
      rewrite_->fd.Reset();
      const Outcome ended = Conclude();
      return dropped ? ended : Outcome::Denied();
    }
    const PlannedReplacement& planned = rewrite_->planned;
    if (rewrite_->matching.position == listing_.size) {
      // The run changes nothing, unless another program changed the listing meanwhile.
      const Outcome unchanged = CheckUnchanged(planned.directory.Get(), planned.name);
      rewrite_->fd.Reset();
      removedNothing_ = !unchanged.Failed();
      return ConcludeWith(unchanged);
    }
    // Shorter than the listing: only its end goes.
    int diskFull = 0;
    if (const Outcome first = StartReplacement(&diskFull); first.Failed()) return AbandonRewrite(first);
    if (rewrite_->writesInPlace) return EndInPlace(settled);
    if (diskFull != 0) return AbandonRewrite(Outcome::Commit(diskFull));
  }
  if (!settled || rewrite_->replacement->failed) return AbandonRewrite(Outcome::Denied());
  return CommitReplacement();
}

Outcome ListingTransaction::AfterRewriteWrite(ssize_t written) {
  InPlace& inPlace = rewrite_->inPlace;
  if (!rewrite_->writesInPlace || !inPlace.changed) return Outcome::Success();
  BufferedFile& file = rewrite_->fd;
  off_t expectedSize = inPlace.position;  // a cut
  if (written >= 0) {
    inPlace.position += static_cast<off_t>(written);
    // The host has the file up to where the buffer's last write-out ended.
    expectedSize = std::max(inPlace.size, file.HostOffset());
  }
  // Nothing of it reached the host yet: nothing there to look at.
  if (file.HostChanges() == inPlace.hostChangesNoted) return Outcome::Success();
  struct stat now;
  int error = 0;
  if (file.HostStat(&now, &error) != 0) return Outcome::Host(error, Operation::Other);
  // A size this write cannot have made: another program wrote meanwhile.
  if (now.st_size != expectedSize) return Changed();
  NoteAsLeft(now);
  return Outcome::Success();
}

int ListingTransaction::SettleRewrite() {
  if (!rewrite_) return 0;
  BufferedFile& file = rewrite_->fd;
  InPlace& inPlace = rewrite_->inPlace;
  if (!rewrite_->writesInPlace || !inPlace.changed) return file.WrittenOut();
  // In place: the listing must be as this run's last change left it before
  // the bytes still waiting go out over it, and is noted as they leave it.
  struct stat now;
  int error = 0;
  if (file.HostStat(&now, &error) != 0) {
    if (file.LostWrites()) return error;
    inPlace.checkError = error;
  } else if (!AsLeft(now)) {
    inPlace.changedMeanwhile = true;
  }
  // Nothing is written over what another program changed (the close answers 70).
  if (inPlace.checkError != 0 || inPlace.changedMeanwhile) {
    file.DropWaiting();
    return 0;
  }
  if (file.Settle(&error) != 0) return error;
  if (file.HostChanges() == inPlace.hostChangesNoted) return 0;
  if (file.HostStat(&now, &error) != 0) {
    inPlace.checkError = error;
  } else if (now.st_size != std::max(inPlace.size, file.HostOffset())) {
    inPlace.changedMeanwhile = true;
  } else {
    NoteAsLeft(now);
  }
  return 0;
}

void ListingTransaction::DropRewrite() {
  if (rewrite_->replacement) replacement::Remove(*rewrite_->replacement);
  rewrite_->replacement.reset();
  rewrite_->matching.givenUp = true;
}

Outcome ListingTransaction::CompleteBackup() {
  if (!backup_ || !backup_->placed || backup_->durable) return Outcome::Success();
  const replacement::SignalsHeld held;
  const int error = MakeBackupDurable();
  return error == 0 ? Outcome::Success() : Outcome::Commit(error);
}

Outcome ListingTransaction::Conclude() {
  if (phase_ == Phase::Ended) return Outcome::Success();
  AssertState();
  // A run that did not change the listing leaves the earlier backup too,
  // unless it completed and that file is a copy of the listing cut short.
  Outcome completed;
  int error = 0;
  if (!listingChanged_ && backup_ && backup_->earlierKept) {
    const replacement::SignalsHeld held;
    if (removedNothing_ && EarlierBackupIsCutCopy()) {
      if (const int kept = ForgetEarlierBackup(backup_->directory.Get()); kept != 0) completed = Outcome::Commit(kept);
    } else if (!RestoreEarlierBackup(&error)) {
      completed = Outcome::Commit(error);
    }
  }
  if (const Outcome synced = CompleteBackup(); synced.Failed() && !completed.Failed()) completed = synced;
  CloseBackup();
  ReleaseLock();
  // A replacement of the listing still held here was never committed (a
  // step that ran out of memory on its way): it goes.
  if (rewrite_ && rewrite_->replacement) replacement::Remove(*rewrite_->replacement);
  rewrite_.reset();  // the planned replacement's directory first, then the rewrite's descriptor
  MoveTo(Phase::Ended);
  return completed;
}

Outcome ListingTransaction::ConcludeWith(Outcome answer) {
  // Ending the transaction may meet failures of its own; the answer is the
  // step's that failed first.
  const Outcome ended = Conclude();
  return answer.Failed() ? answer : ended;
}

Outcome ListingTransaction::WriteRewrite(const void* bytes, uint16_t count) {
  if (phase_ != Phase::Rewriting) return Outcome::Denied();
  RewriteState& rewrite = *rewrite_;
  // Once the rewrite goes to its replacement, a block is one host write
  // (the steps of WriteRewriteStepwise come to that too; this is the way of
  // nearly every block, kept short).
  if (!rewrite.matching.active && !rewrite.writesInPlace && count > 0) {
    ssize_t put = 0;
    const Outcome outcome = WriteOnce(rewrite.fd, bytes, count, &put);
    if (put < static_cast<ssize_t>(count)) NoteRewriteFailure();
    return outcome;
  }
  return WriteRewriteStepwise(bytes, count);
}

Outcome ListingTransaction::WriteRewriteStepwise(const void* bytes, uint16_t count) {
  RewriteState& rewrite = *rewrite_;
  ssize_t put = 0;
  // Nothing is written while the rewrite repeats the listing; its first
  // change decides where it is written.
  WriteStep step = WriteStep::Write;
  if (const Outcome ready = BeforeRewriteWrite(bytes, count, &step); ready.Failed()) {
    NoteRewriteFailure();
    return ready;
  }
  if (step == WriteStep::Absorbed) return Outcome::Success(count);
  if (step == WriteStep::ShortWrite) return Outcome::Success(0);
  if (count == 0) {
    const Outcome cut = CutWhereItStands(rewrite.fd);
    if (cut.Failed()) {
      NoteRewriteFailure();
      return cut;
    }
    return AfterRewriteWrite(-1);
  }
  const Outcome outcome = WriteOnce(rewrite.fd, bytes, count, &put);
  // A replacement that lost bytes is never committed.
  if (put < static_cast<ssize_t>(count)) NoteRewriteFailure();
  if (put < 0) return outcome;
  if (const Outcome noted = AfterRewriteWrite(put); noted.Failed()) return noted;
  return outcome;
}

void ListingTransaction::DiscardRewrite() {
  if (rewrite_) rewrite_->fd.Reset();
  Conclude();
}

ListingTransaction::ListingTransaction(Listing listing, uint64_t serial)
    : serial_(serial), listing_(std::move(listing)) {
  AssertState();
}

// Ends on every path: what did not end it before (a failure, the next
// listing, the program end) lets it go here.
ListingTransaction::~ListingTransaction() { Conclude(); }

void ListingTransaction::MoveTo(Phase next) {
  // The steps of the diagram in the header, and the end from anywhere.
  const bool allowed = next == Phase::Ended || (phase_ == Phase::Locked && next == Phase::BackingUp) ||
                       (phase_ == Phase::BackingUp && next == Phase::BackupPlaced) ||
                       (phase_ == Phase::BackupPlaced && next == Phase::Rewriting) ||
                       (phase_ == Phase::Rewriting && next == Phase::Rewriting);
  DRAVELT_CHECK_STATE(allowed, "the listing's transaction may not move to that state from where it is");
  phase_ = next;
  AssertState();
}

void ListingTransaction::AssertState() const {
  const bool listingHeld = listing_.fd.IsOpen() && listing_.directory.IsOpen();
  const bool backupPlaced = backup_ && backup_->placed;
  switch (phase_) {
    case Phase::Locked:
      DRAVELT_CHECK_STATE(listingHeld && !backup_ && !rewrite_, "Locked holds the listing and nothing else");
      break;
    case Phase::BackingUp:
      DRAVELT_CHECK_STATE(listingHeld && backup_ && !backup_->placed && !rewrite_,
                          "BackingUp holds the listing and a backup not yet placed");
      break;
    case Phase::BackupPlaced:
      // (An open of the rewrite that fails leaves what it began for the end.)
      DRAVELT_CHECK_STATE(listingHeld && backupPlaced && (!rewrite_ || !rewrite_->replacement),
                          "BackupPlaced holds the listing and the backup placed");
      break;
    case Phase::Rewriting: {
      DRAVELT_CHECK_STATE(listingHeld && backupPlaced && rewrite_,
                          "Rewriting holds the listing, the backup, the rewrite");
      const RewriteState& rewrite = *rewrite_;
      // Nothing is made while the rewrite matches, and a listing rewritten
      // in place has no replacement.
      DRAVELT_CHECK_STATE(!(rewrite.replacement && (rewrite.matching.active || rewrite.writesInPlace)),
                          "a rewrite's replacement exists only once it differs, and never in place");
      DRAVELT_CHECK_STATE(!rewrite.inPlace.changed || (rewrite.writesInPlace && listingChanged_),
                          "a listing changed in place is a changed listing");
      break;
    }
    case Phase::Ended:
      DRAVELT_CHECK_STATE(!listing_.fd.IsOpen() && !listing_.directory.IsOpen() && !backup_ && !rewrite_,
                          "an ended transaction holds nothing");
      break;
  }
}

// --- the owner: the DOS state keeps the transaction under way ---

namespace {

std::optional<ListingTransaction>& Slot() { return TransactionSlot(); }

ListingTransaction* Under(uint64_t serial) { return UnderWayAs(serial); }

// A transaction that has ended is let go.
Outcome LetGoIfEnded(Outcome outcome) {
  if (Slot() && Slot()->Ended()) Slot().reset();
  return outcome;
}

}  // namespace

uint64_t CurrentSerial() { return Slot() ? Slot()->Serial() : 0; }

bool UnderWay() { return Slot().has_value(); }

Outcome StartBackup(Descriptor directory, const std::string& path, bool readOnly, replacement::Replacement& made,
                    Descriptor* file) {
  if (!Slot()) return Outcome::Denied();
  return Slot()->StartBackup(std::move(directory), path, readOnly, made, file);
}

Outcome PlaceBackup(replacement::Replacement& made, BufferedFile fd) {
  if (!Slot()) {
    replacement::Remove(made);
    return Outcome::Denied();
  }
  return LetGoIfEnded(Slot()->PlaceBackup(made, std::move(fd)));
}

bool PlacedBackupSwapped(const std::string& path, const struct stat& info) {
  return Slot() && Slot()->PlacedBackupSwapped(path, info);
}

bool IsPlacedBackup(const std::string& path) { return Slot() && Slot()->IsPlacedBackup(path); }

Outcome OpenPlacedBackup(int* fd) { return Slot() ? Slot()->OpenPlacedBackup(fd) : Changed(); }

Descriptor DirectoryForCreate(const std::string& path, int* error) {
  if (Slot()) return Slot()->DirectoryForCreate(path, error);
  return walk::OpenDirectory(names::DirectoryOf(path), error);
}

Outcome OpenRewrite(const std::string& hostPath, int flags) {
  return Slot() ? Slot()->OpenRewrite(hostPath, flags) : Changed();
}

Outcome WriteRewrite(uint64_t serial, const void* bytes, uint16_t count) {
  ListingTransaction* under = Under(serial);
  return under != nullptr ? under->WriteRewrite(bytes, count) : Outcome::Denied();
}

int SettleRewrite(uint64_t serial) {
  ListingTransaction* under = Under(serial);
  return under != nullptr ? under->SettleRewrite() : 0;
}

Outcome CloseRewrite(uint64_t serial, bool settled, bool dropped) {
  ListingTransaction* under = Under(serial);
  // Its transaction ended before (a failure): nothing is left to commit.
  if (under == nullptr) return dropped ? Outcome::Success() : Outcome::Denied();
  return LetGoIfEnded(under->CloseRewrite(settled, dropped));
}

void DropRewrite(uint64_t serial) {
  if (ListingTransaction* under = Under(serial)) under->DropRewrite();
}

void DiscardRewrite(uint64_t serial) {
  if (ListingTransaction* under = Under(serial)) {
    under->DiscardRewrite();
    LetGoIfEnded({});
  }
}

Outcome CompleteBackup() {
  const Outcome backup = Slot() ? Slot()->CompleteBackup() : Outcome::Success();
  // The end's work: a rename whose directory sync was put off is made durable too.
  const replacement::SignalsHeld held;
  int error = 0;
  if (directory_sync::Complete(&error) != 0 && !backup.Failed()) return Outcome::Commit(error);
  return backup;
}

Outcome End() {
  if (!Slot()) return Outcome::Success();
  const Outcome ended = Slot()->Conclude();
  Slot().reset();
  return ended;
}

Outcome EndWith(Outcome outcome) {
  const Outcome ended = End();
  return outcome.Failed() ? outcome : ended;
}

bool LastCommitUnconfirmed() { return LastListingFound().commitUnconfirmed; }

bool LastInPlaceWithoutProc() { return LastListingFound().inPlaceWithoutProc; }

}  // namespace platform::dos::transaction
