/*
 * Does the slower part of the requests on an open file: reads and writes the inline short ways did
 * not take, the stamp, and the closes. Each request first finds its buffered file through File(),
 * so a handle that has none answers EBADF. Failures met on the way are kept as state
 * (`made_.failed`, the buffer's lost errno) and decide at the close whether a replacement is
 * renamed into place or removed. A plain file that was locked as the listing closes nothing
 * itself, since its descriptor has gone to the transaction.
 */
#include "platform/dos/open_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/dos/file_steps.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/listing_transaction.h"
#include "platform/process/process.h"

namespace platform::dos {

using errors::Operation;

void OpenFile::NoteWhatItIs(const struct stat& info, bool forWriting) {
  characterDevice_ = S_ISCHR(info.st_mode);
  stream_ = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
  // A handle that goes through the transaction's file has no `own_`, so that file's shape is not
  // touched from here.
  if (own_ != nullptr) {
    own_->TakeShape({.forWriting = forWriting,
                     .regular = S_ISREG(info.st_mode),
                     .blockSize = info.st_blksize > 0 ? static_cast<off_t>(info.st_blksize) : 4096});
  }
}

Outcome OpenFile::ReadStepwise(void* buffer, uint16_t count) {
  if (stream_) process::BeforeWaitingForInput();
  BufferedFile* file = File();
  if (file == nullptr) return Outcome::Host(EBADF, Operation::Read);
  int error = 0;
  const ssize_t got = file->Read(buffer, count, &error);
  if (got < 0) return Outcome::Host(error, Operation::Read);
  return Outcome::Success(static_cast<uint16_t>(got));
}

Outcome OpenFile::WriteStepwise(const void* bytes, uint16_t count) {
  // Tested before File(), so a write after a drop counts as done in full, whatever became of the
  // descriptor.
  if (dropped_) return Outcome::Success(count);
  if (File() == nullptr) return Outcome::Host(EBADF, Operation::Write);
  BufferedFile& file = *File();
  if (count == 0) {
    const Outcome cut = CutWhereItStands(file);
    if (cut.Failed()) {
      WriteFellShort();
      return cut;
    }
    // A cut changes the file without writing a byte, so it too must make the close sync.
    written_ = true;
    return cut;
  }
  ssize_t put = 0;
  const Outcome outcome = WriteOnce(file, bytes, count, &put);
  // A partial write counts both ways: with 300 of 512 bytes put, the kind is told of the loss and
  // the file still needs its sync. `put` starts at 0, so a failure before any byte is short as
  // well.
  if (put < static_cast<ssize_t>(count)) WriteFellShort();
  if (put > 0) written_ = true;
  return outcome;
}

Outcome OpenFile::Stat(struct stat& info) {
  if (File() == nullptr) return Outcome::Host(EBADF, Operation::Other);
  BufferedFile& file = *File();
  int error = 0;
  if (file.Stat(&info, &error) != 0) {
    if (file.LostWrites()) return Outcome::Lost(error);
    return Outcome::Host(error, Operation::Other);
  }
  return Outcome::Success();
}

Outcome OpenFile::SetStamp(const Stamp& stamp) {
  // The access time is left as it is; only the modification time is DOS's stamp.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(stamp.seconds);
  times[1].tv_nsec = static_cast<long>(stamp.nanoseconds);
  if (File() == nullptr) return Outcome::Host(EBADF, Operation::Other);
  BufferedFile& file = *File();
  int error = 0;
  // The stamp is set on the file as written: what waits goes out first.
  if (file.Settle(&error) != 0) return Outcome::Lost(error);
  // Bytes written out after this call would move the modification time again and undo the stamp.
  if (Env().Futimens(file.Fd(), times, &error) != 0) return Outcome::Host(error, Operation::Other);
  return Outcome::Success();
}

// Each step runs even when an earlier one failed, so the descriptor is let go in any case. The
// answer is the earliest failure: lost bytes, then the sync, then the close.
Outcome OpenFile::CommitAsItIs(BufferedFile& file) {
  // What is committed must have reached the file whole.
  const int lost = file.WrittenOut();
  int commitError = 0;
  // A character device keeps nothing to commit.
  const bool committed = !written_ || characterDevice_ || replacement::Sync(file, &commitError) == 0;
  int closeError = 0;
  const bool closed = file.Close(&closeError) == 0;
  own_ = nullptr;
  if (lost != 0) return Outcome::Lost(lost);
  if (!committed) return Outcome::Commit(commitError);
  if (!closed) return Outcome::Commit(closeError);
  return Outcome::Success();
}

Outcome PlainFile::Close() {
  // The transaction keeps the listing's file, only read, and its lock, open.
  if (borrowed_ == Borrowed::Nothing) return CommitAsItIs(file_);
  return Outcome::Success();
}

Outcome PlainFile::LockAsListing() {
  if (borrowed_ != Borrowed::Nothing) return Outcome::Denied();
  const Outcome locked = transaction::Begin(file_, path_);
  if (!locked.Failed()) {
    borrowed_ = Borrowed::Listing;
    transaction_ = transaction::CurrentSerial();
    // File() prefers `own_`, so it must be cleared for reads to reach the descriptor now held by
    // the transaction. When Begin fails it stays set, and Close still closes the file here.
    own_ = nullptr;
  }
  return locked;
}

ReplacementFile::ReplacementFile(replacement::Replacement made, Descriptor temporary, std::string path)
    : OpenFile(std::move(path)), file_(std::move(temporary)), made_(std::move(made)) {
  // Points into this very object, which holds because an OpenFile can be neither copied nor moved.
  own_ = &file_;
  written_ = true;
}

ReplacementFile::~ReplacementFile() {
  // Never closed (a file refused at its open): the temporary goes.
  if (replacing_) replacement::Remove(made_);
}

void ReplacementFile::Drop() {
  dropped_ = true;
  if (!replacing_) return;
  replacement::Remove(made_);
  // Keeps the destructor and a second Drop from removing the temporary again; its descriptor stays
  // open until the close.
  replacing_ = false;
}

Outcome ReplacingFile::Close() {
  if (!replacing_) return CommitAsItIs(file_);
  // Cleared first because every path below removes or renames the temporary itself, and the
  // destructor must not do so after it.
  replacing_ = false;
  if (const int lost = file_.WrittenOut(); lost != 0 || made_.failed) {
    replacement::Remove(made_);
    file_.Reset();
    own_ = nullptr;
    // A lost write has an errno to tell; an earlier short write left only the flag, so it is
    // answered as a denial.
    return lost != 0 ? Outcome::Lost(lost) : Outcome::Denied();
  }
  return CommitReplacement();
}

// Durable before it is renamed over its name, its entry synced after.
Outcome ReplacingFile::CommitReplacement() {
  const replacement::SignalsHeld held;
  int error = 0;
  own_ = nullptr;  // closed below on every path
  // The rights are given before the sync, so the sync comes after the last change to the
  // temporary.
  if (replacement::GiveRights(made_, file_, &error) != 0 || replacement::Sync(file_, &error) != 0) {
    replacement::Remove(made_);
    file_.Close(&error);
    return Outcome::Commit(error);
  }
  if (file_.Close(&error) != 0 || replacement::RenameIntoPlace(made_, &error) != 0) {
    replacement::Remove(made_);
    return Outcome::Commit(error);
  }
  // The new file already holds the name here, so a failed directory sync is answered as a failed
  // commit although the old file has been replaced.
  Descriptor directory = replacement::Finish(made_);
  const int synced = replacement::Sync(directory.Get(), &error);
  directory.Reset();
  return synced == 0 ? Outcome::Success() : Outcome::Commit(error);
}

}  // namespace platform::dos
