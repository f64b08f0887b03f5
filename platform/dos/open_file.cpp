#include "platform/dos/open_file.h"

#include <sys/stat.h>

#include "platform/dos/file_steps.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/listing_transaction.h"
#include "platform/process/process.h"

namespace platform::dos {

using errors::Operation;

void OpenFile::NoteWhatItIs(const struct stat& info) {
  characterDevice_ = S_ISCHR(info.st_mode);
  stream_ = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

Outcome OpenFile::Read(void* buffer, uint16_t count) {
  if (stream_) process::BeforeWaitingForInput();
  int error = 0;
  const ssize_t got = Env().Read(Fd(), buffer, count, &error);
  if (got < 0) return Outcome::Host(error, Operation::Read);
  return Outcome::Success(static_cast<uint16_t>(got));
}

Outcome OpenFile::Write(const void* bytes, uint16_t count) {
  if (dropped_) return Outcome::Success(count);
  if (count == 0) {
    const Outcome cut = CutWhereItStands(Fd());
    if (cut.Failed()) {
      WriteFellShort();
      return cut;
    }
    written_ = true;
    return cut;
  }
  ssize_t put = 0;
  const Outcome outcome = WriteOnce(Fd(), bytes, count, &put);
  if (put < static_cast<ssize_t>(count)) WriteFellShort();
  if (put > 0) written_ = true;
  return outcome;
}

Outcome OpenFile::Stat(struct stat& info) {
  int error = 0;
  if (Env().Fstat(Fd(), &info, &error) != 0) {
    if (const int lost = LostWritesOn(Fd()); lost != 0) return Outcome::Lost(lost);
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
  int error = 0;
  if (Env().Futimens(Fd(), times, &error) != 0) {
    if (const int lost = LostWritesOn(Fd()); lost != 0) return Outcome::Lost(lost);
    return Outcome::Host(error, Operation::Other);
  }
  return Outcome::Success();
}

Outcome OpenFile::CommitAsItIs(Descriptor& fd, bool keepOpen) {
  // What is committed must have reached the file whole.
  const int lost = LostWritesOn(fd.Get());
  int commitError = 0;
  // A character device keeps nothing to commit.
  const bool committed = !written_ || characterDevice_ || replacement::Sync(fd.Get(), &commitError) == 0;
  int closeError = 0;
  const bool closed = keepOpen || Env().Close(fd.Release(), &closeError) == 0;
  if (!keepOpen) ownFd_ = -1;
  if (lost != 0) return Outcome::Lost(lost);
  if (!committed) return Outcome::Commit(commitError);
  if (!closed) return Outcome::Commit(closeError);
  return Outcome::Success();
}

int PlainFile::BorrowedFd() const { return transaction::ListingDescriptor(lentTo_); }

Outcome PlainFile::Close() {
  if (lentTo_ == 0) return CommitAsItIs(fd_, false);
  // The transaction keeps the listing's descriptor, and its lock, open.
  const int lost = LostWritesOn(Fd());
  return lost != 0 ? Outcome::Lost(lost) : Outcome::Success();
}

Outcome PlainFile::LockAsListing() {
  if (lentTo_ != 0) return Outcome::Denied();
  const Outcome locked = transaction::Begin(fd_, path_);
  if (!locked.Failed()) {
    lentTo_ = transaction::CurrentSerial();
    ownFd_ = -1;
  }
  return locked;
}

ReplacementFile::ReplacementFile(replacement::Replacement made, Descriptor temporary, std::string path)
    : OpenFile(std::move(path)), fd_(std::move(temporary)), made_(std::move(made)) {
  ownFd_ = fd_.Get();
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
  replacing_ = false;
}

Outcome ReplacingFile::Close() {
  if (!replacing_) return CommitAsItIs(fd_, false);
  replacing_ = false;
  if (const int lost = LostWritesOn(fd_.Get()); lost != 0 || made_.failed) {
    replacement::Remove(made_);
    fd_.Reset();
    ownFd_ = -1;
    return lost != 0 ? Outcome::Lost(lost) : Outcome::Denied();
  }
  return CommitReplacement();
}

// Durable before it is renamed over its name, its entry synced after.
Outcome ReplacingFile::CommitReplacement() {
  const replacement::SignalsHeld held;
  int error = 0;
  ownFd_ = -1;  // closed below on every path
  if (replacement::GiveRights(made_, fd_.Get(), &error) != 0 || replacement::Sync(fd_.Get(), &error) != 0) {
    replacement::Remove(made_);
    Env().Close(fd_.Release(), &error);
    return Outcome::Commit(error);
  }
  if (Env().Close(fd_.Release(), &error) != 0 || replacement::RenameIntoPlace(made_, &error) != 0) {
    replacement::Remove(made_);
    return Outcome::Commit(error);
  }
  Descriptor directory = replacement::Finish(made_);
  const int synced = replacement::Sync(directory.Get(), &error);
  directory.Reset();
  return synced == 0 ? Outcome::Success() : Outcome::Commit(error);
}

}  // namespace platform::dos
