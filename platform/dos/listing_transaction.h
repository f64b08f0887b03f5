// The listing's transaction: from the copy of a listing to its backup until
// its rewrite is committed or dropped, one object decides every step. It is
// begun where the duplicator locks its source (Begin), and it ends when its
// owner lets it go: at the rewrite's close, at a failure of the duplication
// or of the rewrite's open, at the next listing's Begin, at the program end;
// its destructor does the end's work on every path that did not do it
// before. Its owner is the DOS state (`DosState::transaction`); the requests
// reach it through the named points below, which let it go once it ended.
//
// States and the steps that move them (checked at every step in the test
// build, see AssertState):
//
//   (none) ──Begin (the duplicator's source locked, its name checked)──▶ Locked
//   Locked ──StartBackup (the duplicator's create)──▶ BackingUp
//   BackingUp ──PlaceBackup (its close)──▶ BackupPlaced
//   BackupPlaced ──OpenRewrite (the listing opened for output)──▶ Rewriting
//   Rewriting ──CloseRewrite (committed, kept unchanged, or refused)──▶ Ended
//   any ──End (a failure, the next listing, the program end)──▶ Ended
//
// What each state holds:
//  - every state before Ended: the listing's one descriptor, taken over from
//    the duplicator's source and holding an flock against other runs, the
//    descriptor of its directory, and what it was at the copy (device,
//    inode, size, times, mode, owner, links). Every later access to the
//    listing goes through these or is checked against them.
//  - BackingUp and later: the backup (`backup`), made as a replacement by the
//    backup's handle; from BackupPlaced on, swapped into place with its
//    fsyncs put off (they end before anything of the listing changes), and
//    the file that stood at the backup's name before, kept under a hidden
//    name until the rewrite shows whether the run changes anything.
//  - Rewriting: the rewrite (`rewrite`). While it repeats what the listing
//    holds, nothing is written anywhere (its descriptor is the listing opened
//    for reading). At its first change the earlier backup goes, and then
//    either a replacement of the listing is made in its directory (the
//    matched part copied into it first), or the listing itself, reopened
//    through its descriptor, is changed in place (when a rename could not
//    keep its owner or its other links, or its directory takes no new file).
//    So a run killed at any moment leaves at most one hidden file.
//  - Ended: nothing; every descriptor closed, the lock released.
//
// At the close of the rewrite:
//  - a rewrite that repeated the listing to its end changes nothing: nothing
//    was made for it, and the earlier backup comes back to its name;
//  - otherwise the listing must be unchanged since the copy (else the
//    answer is a sharing violation and what the other program wrote stays),
//    the backup durable, the rewrite durable; then the rename, the
//    directory's fsync.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos/buffered_file.h"
#include "platform/dos/descriptor.h"
#include "platform/dos/dos_state_access.h"
#include "platform/dos/dos_vocabulary.h"
#include "platform/dos/file_outcome.h"
#include "platform/dos/replacement.h"

namespace platform::dos::transaction {

enum class Phase { Locked, BackingUp, BackupPlaced, Rewriting, Ended };

// The listing as the duplicator opened it.
struct Listing {
  // Its one descriptor, in the buffered file taken over from the
  // duplicator's source at the lock and holding it; the source's handle
  // reads through it until its close, and so do the comparison and the
  // copy of what matched. Only read: an in-place rewrite writes through
  // a descriptor of its own, and its first change makes what this one read
  // ahead stale.
  BufferedFile fd;
  std::string path;
  // The directory that holds its name, reached once a name at a time right
  // after the lock: every later step in it goes through this descriptor.
  Descriptor directory;
  std::string name;         // its name in `directory`
  bool namedByLink = false;  // that name is a (trusted) link to it
  uint64_t device = 0;
  uint64_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;
  bool unnamed = false;  // its rewrite was renamed over it: no name holds the file now
};

// The backup, from its create on.
struct PlacedBackup {
  bool placed = false;   // at its name (BackupPlaced and later)
  bool durable = false;  // its data and its entry are on the disk
  int syncError = 0;     // not 0: making it durable failed, so the listing may not change
  // The backup placed, kept open for its fsync: settled at its close before
  // the rename, so channel 1 reads it whole through a descriptor of its own.
  BufferedFile fd;
  Descriptor directory;  // the directory it was renamed in
  std::string name;      // its name in `directory`
  std::string path;      // its host path
  uint64_t device = 0;
  uint64_t inode = 0;
  // The file that stood at the backup's name before, under a hidden name.
  bool earlierKept = false;
  std::string earlierName;
  Descriptor earlierHold;  // holds an flock on it, so no sweep takes it for a leftover
  size_t earlierSlot = 0;
};

// The rewrite while every byte it was given is the listing's own, at its
// place: nothing is written, so a run that removes nothing leaves every
// file as it was.
struct Matching {
  bool active = false;
  off_t position = 0;        // how much of the listing the rewrite has repeated
  off_t listingOffset = -1;  // where the listing's own descriptor stands (-1: not known)
  // A write failed meanwhile, or the rewrite was dropped: nothing is ever
  // made of it, and what comes after goes nowhere.
  bool givenUp = false;
};

// Where the listing's replacement is made at the rewrite's first change.
struct PlannedReplacement {
  Descriptor directory;  // the listing's file's directory, checked to hold it
  std::string name;    // the listing's name in it
  std::string path;    // the listing's host path (a link followed)
  int flags = 0;       // the rewrite's access, should it turn to the listing in place
};

// The listing rewritten in place.
struct InPlace {
  bool active = false;
  bool changed = false;  // its first change has been made
  // What this run's own last change that reached the host left (fstat on
  // the rewrite's descriptor, the bytes still waiting in its buffer not
  // among it): another program's write since shows as a difference.
  off_t size = 0;
  struct timespec modified {};
  struct timespec changedAt {};
  uint64_t hostChangesNoted = 0;  // the rewrite's file's host changes at that fstat
  off_t position = 0;  // where its next write goes
  // Seen at the close, before its last bytes went out: a change by another
  // program, or the errno of an fstat that failed.
  bool changedMeanwhile = false;
  int checkError = 0;
};

// What becomes of a write of the rewrite.
enum class WriteStep {
  Write,       // the handle writes it
  Absorbed,    // it repeats what the listing holds there: done, nothing written
  ShortWrite,  // the disk filled up while the replacement was being made: nothing of it written
};

// The rewrite, from the listing's open for output on.
struct RewriteState {
  // What the rewrite's handle writes through. While matching: the listing
  // opened for reading in its directory; then the replacement's temporary
  // file, or the listing opened in place (the same file as `Listing::fd`).
  BufferedFile fd;
  std::unique_ptr<replacement::Replacement> replacement;  // once made
  bool writesInPlace = false;
  Matching matching;
  InPlace inPlace;
  PlannedReplacement planned;  // (let go first at the end: its directory before `fd`)
};

// What the last listing's transaction found, asked after it ended.
struct LastListing {
  // Its rewrite was renamed into place, but its directory's fsync failed:
  // replaced, not known to be on the disk.
  bool commitUnconfirmed = false;
  // It could not be rewritten in place because the host has no /proc to
  // reopen its locked descriptor through.
  bool inPlaceWithoutProc = false;
};

class ListingTransaction {
 public:
  ListingTransaction(Listing listing, uint64_t serial);
  ~ListingTransaction();
  ListingTransaction(const ListingTransaction&) = delete;
  ListingTransaction& operator=(const ListingTransaction&) = delete;

  uint64_t Serial() const { return serial_; }
  bool Ended() const { return phase_ == Phase::Ended; }
  BufferedFile* ListingFile() { return &listing_.fd; }
  BufferedFile* RewriteWrittenThrough() { return rewrite_ ? &rewrite_->fd : nullptr; }
  // The short way of a write of the rewrite (WriteRewrite's first, inline:
  // nearly every block is one): once the rewrite goes to its replacement, a
  // block the replacement's buffer takes whole, with nothing more to do.
  // False, nothing done, for every other write.
  bool TakeRewriteBehind(const void* bytes, uint16_t count) {
    return phase_ == Phase::Rewriting && !rewrite_->matching.active && !rewrite_->writesInPlace &&
           rewrite_->fd.TakeBehind(bytes, count);
  }

  Outcome StartBackup(Descriptor directory, const std::string& path, bool readOnly, replacement::Replacement& made,
                      Descriptor* file);
  Outcome PlaceBackup(replacement::Replacement& made, BufferedFile fd);
  bool PlacedBackupSwapped(const std::string& path, const struct stat& info) const;
  bool IsPlacedBackup(const std::string& path) const;
  Outcome OpenPlacedBackup(int* fd) const;
  Descriptor DirectoryForCreate(const std::string& path, int* error) const;
  Outcome OpenRewrite(const std::string& hostPath, int flags);
  Outcome WriteRewrite(const void* bytes, uint16_t count);
  int SettleRewrite();
  Outcome CloseRewrite(bool settled, bool dropped);
  void DropRewrite();
  void DiscardRewrite();
  Outcome CompleteBackup();
  // The end's work (see End below); the transaction is Ended after it.
  Outcome Conclude();
  Outcome ConcludeWith(Outcome outcome);

 private:
  enum class Comparison { Same, Different, Failed };
  enum class Copy { Done, ReadFailed, WriteFailed, DiskFull, ListingShorter };

  // Moves to `next`, which must be a step the diagram above allows.
  void MoveTo(Phase next);
  // Checks what the current state holds (in the test build; nothing otherwise).
  void AssertState() const;

  bool IsListing(const struct stat& info) const;
  bool AsCopied(const struct stat& info) const;
  bool AsLeft(const struct stat& info) const;
  void NoteAsLeft(const struct stat& info);
  int MakeBackupDurable();
  void ReleaseEarlierBackup();
  int ForgetEarlierBackup(int directory);
  bool EarlierBackupIsCutCopy();
  bool RestoreEarlierBackup(int* failure);
  void CloseBackup();
  int HoldEarlierBackup(int directory, const std::string& name, const struct stat& earlier, int* error);
  int LinkEarlierBackup(int directory, const std::string& name, int* error);
  int PlaceKeepingEarlier(replacement::Replacement& made, int* error);
  void ReleaseLock();
  replacement::Rights ListingRights() const;
  bool RenameLosesSomething() const;
  int ReopenListing(int flags, struct stat* info, int* error);
  Outcome OpenInPlace(int flags);
  Outcome CheckUnchanged(int directory, const std::string& name);
  void NoteRewriteFailure();
  Outcome AbandonRewrite(Outcome outcome);
  Outcome CommitReplacement();
  Comparison CompareAhead(const void* bytes, size_t count, int* error);
  Outcome BeginChanging();
  Outcome EndInPlace(bool settled);
  Outcome ChangeInPlaceInstead(int flags);
  Copy CopyMatchedPart(BufferedFile& to, off_t length, int* error);
  Outcome StartReplacement(int* diskFull);
  Outcome FirstChange(int* diskFull);
  Outcome MatchOrChange(const void* bytes, size_t count, WriteStep* step);
  Outcome BeforeRewriteWrite(const void* bytes, size_t count, WriteStep* step);
  // A write of the rewrite while it matches, or in place (out of line: the
  // blocks written to a replacement go the short way).
  [[gnu::noinline]] Outcome WriteRewriteStepwise(const void* bytes, uint16_t count);
  Outcome AfterRewriteWrite(ssize_t written);

  uint64_t serial_;
  Phase phase_ = Phase::Locked;
  Listing listing_;
  std::optional<PlacedBackup> backup_;   // from StartBackup on
  std::optional<RewriteState> rewrite_;  // from OpenRewrite on
  bool listingChanged_ = false;          // renamed over, or changed in place, by this run
  bool removedNothing_ = false;          // the rewrite repeated the listing to its end, which was unchanged
};

// --- the named points the requests ask at ---

// The duplicator's source, open as `source` under `path`: lock it, check
// that its name still denotes it, and take its descriptor over (left with
// the caller when this fails). Ends any transaction before.
Outcome Begin(BufferedFile& source, const std::string& path);
// The transaction under way (0: none). The listing's files keep it, so a
// file of a transaction that has ended never reaches the next one.
uint64_t CurrentSerial();
// The transaction under way when it is `serial`'s, else nullptr. (Inline,
// as the two below and TakeRewriteBehind: the requests of the listing's
// files ask at each block.)
inline ListingTransaction* UnderWayAs(uint64_t serial) {
  std::optional<ListingTransaction>& slot = TransactionSlot();
  return slot && slot->Serial() == serial ? &*slot : nullptr;
}
// The listing's file while transaction `serial` is under way, else nullptr.
inline BufferedFile* ListingFile(uint64_t serial) {
  ListingTransaction* under = UnderWayAs(serial);
  return under != nullptr ? under->ListingFile() : nullptr;
}

// The duplicator's create of the backup `path` (a create path, in the
// directory open as `directory`): starts its replacement `made`, with the
// listing's rights and the owner's write bit, its temporary file open as
// `*file`. A replacement that could not be made answers the errno as a
// failed create.
Outcome StartBackup(Descriptor directory, const std::string& path, bool readOnly, replacement::Replacement& made,
                    Descriptor* file);

// The close of the backup that met no failure: `backup` (written through
// `fd`, every write of it settled) renamed into place, its waits for the
// disk put off.
Outcome PlaceBackup(replacement::Replacement& backup, BufferedFile fd);

// Whether an open of `path` found another file than the backup placed there.
bool PlacedBackupSwapped(const std::string& path, const struct stat& info);
// Whether `path` is where the backup was placed (an open that finds nothing
// there met a change by another program).
bool IsPlacedBackup(const std::string& path);

// Opens the placed backup for reading through its directory's descriptor:
// first its name must hold the very file placed (device and inode, the name
// itself not followed), so nothing else there, a FIFO, a device or a link,
// is ever opened; then the file opened is checked again. Answers the
// descriptor in *fd, or a change by another program.
Outcome OpenPlacedBackup(int* fd);

// The directory a create of `path` makes its file in, while a listing's
// transaction is under way: the listing's own directory (reached through
// its descriptor) when `path` names a file beside it, else `path`'s
// directory reached a name at a time.
Descriptor DirectoryForCreate(const std::string& path, int* error);

// Whether a listing's transaction is under way (an output open of any name is
// then the listing's rewrite, or refused).
bool UnderWay();

// The listing opened for output under `hostPath` (access flags `flags`):
// the rewrite begins; a name that no longer denotes the listing is refused
// as a sharing violation, nothing created.
Outcome OpenRewrite(const std::string& hostPath, int flags);
// The file the rewrite of transaction `serial` is written and examined
// through (nullptr: that transaction has ended).
inline BufferedFile* RewriteFileOf(uint64_t serial) {
  ListingTransaction* under = UnderWayAs(serial);
  return under != nullptr ? under->RewriteWrittenThrough() : nullptr;
}

// A write (count 0: a cut) of the listing's rewrite. While the rewrite
// repeats the listing nothing is written; at the first change the earlier
// backup goes and the rewrite is written at its place: in a new replacement
// that holds the part matched so far, or in the listing itself once its
// backup is durable and while it is as the copy saw it. In place, the
// listing must be as each write alone leaves it.
Outcome WriteRewrite(uint64_t serial, const void* bytes, uint16_t count);
// Its short way: true when the block was taken whole, as WriteRewrite
// would have taken it; false, nothing done, where WriteRewrite must go on.
inline bool TakeRewriteBehind(uint64_t serial, const void* bytes, uint16_t count) {
  ListingTransaction* under = UnderWayAs(serial);
  return under != nullptr && under->TakeRewriteBehind(bytes, count);
}

// Before the close of the rewrite of transaction `serial`: what waits in its
// buffer goes out (in place, once the listing is seen to be as this run's
// last change left it). Answers the errno of a write-out that lost bytes
// written to it, or 0.
int SettleRewrite(uint64_t serial);

// The close of the rewrite (`settled` false when bytes written to it were
// lost on their way to the file; `dropped`: given up on purpose, no failure).
// Closes its descriptor and ends the transaction.
Outcome CloseRewrite(uint64_t serial, bool settled, bool dropped);

// The rewrite is given up (its temporary goes, or none is made; the
// descriptor stays for the handle's close). A listing rewritten in place is
// left as it is unless it has been changed already.
void DropRewrite(uint64_t serial);

// The rewrite's handle is gone without a close (it was refused at its
// open): its descriptor is closed and the transaction ends.
void DiscardRewrite(uint64_t serial);

// Makes the placed backup durable now (done at the latest by End).
Outcome CompleteBackup();

// Ends the transaction under way, if any: the earlier backup put back
// unless the listing changed, the placed backup made durable, the hidden
// earlier file removed, the lock released; answers the first of these that
// failed.
Outcome End();

// End, after a step that came to `outcome`: a failure of that step stays
// the answer; otherwise End's own.
Outcome EndWith(Outcome outcome);

bool LastCommitUnconfirmed();
bool LastInPlaceWithoutProc();

}  // namespace platform::dos::transaction
