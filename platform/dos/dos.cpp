// The file requests: open, create, read, write, close and the stamp.
#include "platform/dos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/dos/descriptor.h"
#include "platform/dos/dos_counts.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_handles.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_sources.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/listing_transaction.h"
#include "platform/dos/replacement.h"
#include "platform/process/process.h"

namespace platform::dos {
namespace {

using errors::Operation;
using failure::Fail;
using failure::FromHostError;
using handles::HandleRecord;

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY;

bool IsReadOnly(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

// A write on a replacement failed or was short: it is never committed.
void NoteFailure(HandleRecord& record) {
  if (record.replacement) record.replacement->failed = true;
}

// The errno of a write-out that lost bytes written on the handle: the
// buffering beneath answers a later call on it with that failure, which is
// then told as the failed write it is.
int LostWrites(const HandleRecord& record) { return LostBufferedWrites(record.fd); }

// The answer to a request whose write-out of earlier, buffered writes failed.
Answer FailedWriteOut(int error, const HandleRecord& record) {
  const errors::Outcome outcome = errors::Classify(error, Operation::Write);
  if (outcome.kind == errors::Outcome::Kind::ShortWrite) return Fail(errors::kAccessDenied, kInsufficientDiskSpace);
  return FromHostError(error, Operation::Write, record.characterDevice);
}

// A failed commit or close: a full disk is told apart from other failures.
Answer FailedCommit(int error, const HandleRecord& record) {
  return failure::FromCommitError(error, record.characterDevice);
}

Answer FailOnName(int error, Operation operation, const std::string& path) {
  const bool directoryMissing = error == ENOENT && names::DirectoryOnTheWayMissing(path);
  return FromHostError(error, operation, false, directoryMissing);
}

// Drops what a record that was never admitted holds: its replacement's
// temporary file, its descriptor, and a rewrite's transaction.
void Discard(HandleRecord& record) {
  if (record.replacement) replacement::Remove(*record.replacement);
  int error = 0;
  Env().Close(record.fd, &error);
  if (record.role == handles::Role::Rewrite || record.role == handles::Role::RewriteInPlace) transaction::End();
}

// Checks a freshly opened record and takes it into the handle table: a
// directory is refused, and so is writing to a file without the owner's
// write bit, or reading what the open does not accept (a device, or for a
// copy anything but a regular file).
Answer Admit(HandleRecord record, bool forWriting, Operation operation,
             sources::Accepts accepts = sources::Accepts::AnyFile) {
  struct stat info;
  int error = 0;
  if (Env().Fstat(record.fd, &info, &error) != 0) {
    Discard(record);
    return FromHostError(error, operation);
  }
  if (S_ISDIR(info.st_mode) || (forWriting && !record.newlyCreated && IsReadOnly(info))) {
    Discard(record);
    return Fail(errors::kAccessDenied);
  }
  const sources::Verdict verdict = sources::Check(record.fd, info, accepts, &error);
  if (verdict != sources::Verdict::Admitted) {
    Discard(record);
    return verdict == sources::Verdict::Refused ? Fail(errors::kAccessDenied) : FromHostError(error, operation);
  }
  // The backup just placed must still be the file at its name.
  if (!record.replacement && transaction::PlacedBackupSwapped(record.path, info)) {
    Discard(record);
    return Fail(errors::kAccessDenied, errors::kSharingViolation);
  }
  record.characterDevice = S_ISCHR(info.st_mode);
  record.stream = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
  try {
    return {false, handles::Add(std::move(record))};
  } catch (const std::bad_alloc&) {
    // Nothing is left open for want of a table entry (a copy of the
    // listing's descriptor would keep its lock).
    Discard(record);
    throw;
  }
}

Answer Admit(int fd, HandleRecord record, bool forWriting, Operation operation,
             sources::Accepts accepts = sources::Accepts::AnyFile) {
  record.fd = fd;
  return Admit(std::move(record), forWriting, operation, accepts);
}

// Opens the directory of a new file and commits its entry.
int CommitDirectory(const std::string& path, int* error) {
  const int directory = Env().Open(names::DirectoryOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, error);
  if (directory < 0) return -1;
  const int result = replacement::Sync(directory, error);
  int closeError = 0;
  Env().Close(directory, &closeError);
  return result;
}

// Makes a written file durable: its data, and for a new file its entry too.
// A character device keeps nothing to commit.
int Commit(const HandleRecord& record, int* error) {
  if (!record.written || record.characterDevice) return 0;
  if (replacement::Sync(record.fd, error) != 0) return -1;
  if (record.newlyCreated) return CommitDirectory(record.path, error);
  return 0;
}

// A plain replacement (not the listing's): durable before it is renamed
// over its name, its entry synced after.
Answer CommitPlainReplacement(HandleRecord& record) {
  const replacement::SignalsHeld held;
  replacement::Replacement& plain = *record.replacement;
  int error = 0;
  if (replacement::GiveRights(plain, &error) != 0 || replacement::Sync(record.fd, &error) != 0) {
    replacement::Remove(plain);
    Env().Close(record.fd, &error);
    return FailedCommit(error, record);
  }
  if (Env().Close(record.fd, &error) != 0 || replacement::RenameIntoPlace(plain, &error) != 0) {
    replacement::Remove(plain);
    return FailedCommit(error, record);
  }
  const int directory = replacement::Finish(plain, true);
  const int synced = replacement::Sync(directory, &error);
  replacement::CloseQuietly(directory);
  return synced == 0 ? Answer{false, 0} : FailedCommit(error, record);
}

// Cuts the file at its current position (a write of no bytes).
Answer CutHere(HandleRecord& record) {
  int error = 0;
  const off_t position = Env().Lseek(record.fd, 0, SEEK_CUR, &error);
  if (position < 0 || Env().Ftruncate(record.fd, position, &error) != 0) {
    NoteFailure(record);
    if (const int lost = LostWrites(record); lost != 0) return FailedWriteOut(lost, record);
    return FromHostError(error, Operation::Write, record.characterDevice);
  }
  record.written = true;
  return {false, 0};
}

// Opens the directory that holds `path`, for the steps of a replacement.
int OpenDirectoryOf(const std::string& path, int* error) {
  return Env().Open(names::DirectoryOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, error);
}

// The rights a file keeps when it is replaced: owner (as root) and bits.
replacement::Rights RightsOf(const struct stat& info) {
  return {.mode = static_cast<mode_t>(info.st_mode & 07777),
          .changeOwner = Env().EffectiveUser() == 0,
          .owner = info.st_uid,
          .group = info.st_gid};
}

// The rights of a new file: the bits the attribute gives, less the umask.
replacement::Rights NewFileRights(uint16_t attribute) {
  const mode_t mask = Env().Umask();
  return {.mode = static_cast<mode_t>(((attribute & 0x01) != 0 ? 0444 : 0666) & ~mask)};
}

// Opens a file that is not replaced (a FIFO, a device) to be written as it is.
Answer OpenAsItIs(const std::string& path, int flags) {
  int error = 0;
  const int fd = Env().Open(path, flags | kOpenFlags, 0, &error);
  if (fd < 0) return FailOnName(error, Operation::Open, path);
  return Admit(fd, HandleRecord{.path = path}, true, Operation::Open);
}

// The directory of a new file and the file's name in it, or the answer
// that refuses the create: a name that is no file name, a directory or a
// read-only file at it.
struct CreatePlace {
  int directory = -1;
  std::string fileName;
};
Answer PrepareCreateIn(Descriptor opened, const std::string& path, CreatePlace& place) {
  int error = 0;
  const int directory = opened.Release();
  const std::string fileName = names::FileNameOf(path);
  if (fileName.empty()) {
    // No name to make: a directory ("folder\\"), or nothing at all.
    replacement::CloseQuietly(directory);
    struct stat named;
    if (Env().Stat(path, &named, &error) == 0) return Fail(errors::kAccessDenied);
    return FailOnName(error, Operation::Create, path);
  }
  struct stat existing;
  const bool exists = Env().Fstatat(directory, fileName, &existing, AT_SYMLINK_NOFOLLOW, &error) == 0;
  if ((!exists && error != ENOENT) || (exists && (S_ISDIR(existing.st_mode) ||
                                                  (S_ISREG(existing.st_mode) && IsReadOnly(existing))))) {
    replacement::CloseQuietly(directory);
    return exists ? Fail(errors::kAccessDenied) : FailOnName(error, Operation::Create, path);
  }
  place = {directory, fileName};
  return {false, 0};
}
Answer PrepareCreate(const std::string& path, CreatePlace& place) {
  int error = 0;
  Descriptor directory(OpenDirectoryOf(path, &error));
  if (!directory.IsOpen()) return FailOnName(error, Operation::Create, path);
  return PrepareCreateIn(std::move(directory), path, place);
}

}  // namespace

Answer Open(std::string_view name, uint8_t mode) {
  counts::Count(Request::Open);
  const uint8_t access = mode & 0x07;
  if (access > kAccessReadWrite) return Fail(errors::kInvalidAccess);
  const names::HostPath host = names::ToHostPath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);

  // Never O_TRUNC: the program cuts a file itself with a zero-length write.
  // A read opens non-blocking, so a FIFO without a writer or a device cannot
  // hang the open before it is examined.
  const bool reading = access == kAccessRead;
  const int flags = reading ? O_RDONLY | O_NONBLOCK : access == kAccessWrite ? O_WRONLY : O_RDWR;
  int error = 0;
  // The backup just placed is read through its directory's descriptor and
  // only once its name is seen to hold it: nothing put there since is opened.
  if (reading && transaction::IsPlacedBackup(host.path)) {
    int fd = -1;
    if (const Answer refused = transaction::OpenPlacedBackup(&fd); refused.failed) return refused;
    return Admit(fd, HandleRecord{.path = host.path}, false, Operation::Open, sources::Accepts::RegularFile);
  }
  int fd = Env().Open(host.path, flags | kOpenFlags, 0, &error);
  if (fd < 0 && error == ENXIO && reading) fd = sources::OpenSocketByName(host.path, true, &error);
  // The backup just placed is gone from its name: another program moved it.
  if (fd < 0 && (error == ENOENT || error == ENOTDIR) && transaction::IsPlacedBackup(host.path)) {
    return Fail(errors::kAccessDenied, errors::kSharingViolation);
  }
  if (fd < 0) return FailOnName(error, Operation::Open, host.path);
  const sources::Accepts accepts = reading ? sources::Accepts::FileOrStream : sources::Accepts::AnyFile;
  return Admit(fd, HandleRecord{.path = host.path}, !reading, Operation::Open, accepts);
}

Answer OpenSource(std::string_view name, uint8_t mode) {
  counts::Count(Request::Open);
  if ((mode & 0x07) != kAccessRead) return Fail(errors::kInvalidAccess);
  const names::HostPath host = names::ToHostPath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);
  names::NoteListingLookup(host);

  int error = 0;
  int fd = sources::OpenThroughTrustedLink(host.path, O_RDONLY | O_NONBLOCK | kOpenFlags, &error);
  if (fd < 0 && error == ENXIO) fd = sources::OpenSocketByName(host.path, false, &error);
  if (fd < 0) return FailOnName(error, Operation::Open, host.path);
  return Admit(fd, HandleRecord{.path = host.path}, false, Operation::Open, sources::Accepts::RegularFile);
}

Answer Create(std::string_view name, uint16_t attribute) {
  counts::Count(Request::Create);
  const names::HostPath host = names::ToCreatePath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);

  // A new file always replaces the name: whatever stands there (a link, a
  // pipe, a device, a file with other names) is not written through.
  CreatePlace place;
  if (const Answer refused = PrepareCreate(host.path, place); refused.failed) return refused;
  auto plain = std::make_unique<replacement::Replacement>();
  int error = 0;
  if (replacement::Start(place.directory, place.fileName, host.path, NewFileRights(attribute), *plain, &error) != 0) {
    return FailOnName(error, Operation::Create, host.path);
  }
  HandleRecord record{.fd = plain->fd, .path = host.path, .written = true};
  record.replacement = std::move(plain);
  return Admit(std::move(record), true, Operation::Create);
}

Answer CreateBackup(std::string_view name, uint16_t attribute) {
  counts::Count(Request::Create);
  const names::HostPath host = names::ToCreatePath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);
  // Made in the listing's directory through its descriptor, or in one
  // reached a name at a time: never in a directory found by path again.
  int error = 0;
  Descriptor directory = transaction::DirectoryForCreate(host.path, &error);
  if (!directory.IsOpen()) return FailOnName(error, Operation::Create, host.path);
  CreatePlace place;
  if (const Answer refused = PrepareCreateIn(std::move(directory), host.path, place); refused.failed) return refused;
  HandleRecord record{.path = host.path, .written = true};
  const Answer started = transaction::StartBackup(place.directory, host.path, (attribute & 0x01) != 0, record, &error);
  if (started.failed) return started.value != 0 ? started : FailOnName(error, Operation::Create, host.path);
  return Admit(std::move(record), true, Operation::Create);
}

Answer OpenReplacing(std::string_view name, uint8_t mode) {
  counts::Count(Request::Open);
  const uint8_t access = mode & 0x07;
  if (access != kAccessWrite && access != kAccessReadWrite) return Fail(errors::kInvalidAccess);
  const names::HostPath host = names::ToHostPath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);
  const int flags = access == kAccessWrite ? O_WRONLY : O_RDWR;

  // While a listing's transaction is under way, an output open is its
  // rewrite: the name must denote the listing, and nothing is created.
  if (transaction::UnderWay()) {
    HandleRecord record{.path = host.path, .written = true};
    const Answer opened = transaction::OpenRewrite(host.path, flags, record);
    if (opened.failed) return transaction::EndWith(opened);
    return Admit(std::move(record), true, Operation::Open);
  }

  struct stat info;
  int error = 0;
  if (Env().Stat(host.path, &info, &error) != 0) return FailOnName(error, Operation::Open, host.path);
  if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return Fail(errors::kAccessDenied);
  // Only a regular file can be replaced; anything else is written as it is.
  if (!S_ISREG(info.st_mode)) return OpenAsItIs(host.path, flags);
  const int directory = OpenDirectoryOf(host.path, &error);
  if (directory < 0) return FailOnName(error, Operation::Open, host.path);
  auto plain = std::make_unique<replacement::Replacement>();
  if (replacement::Start(directory, "", host.path, RightsOf(info), *plain, &error) != 0) {
    return FailOnName(error, Operation::Open, host.path);
  }
  HandleRecord record{.fd = plain->fd, .path = host.path, .written = true};
  record.replacement = std::move(plain);
  return Admit(std::move(record), true, Operation::Open);
}

Answer LockForRewrite(uint16_t handle) {
  HandleRecord* record = handles::Find(handle);
  if (record == nullptr) return Fail(errors::kInvalidHandle);
  return transaction::Begin(*record);
}

void ReleaseRewriteLock() { transaction::End(); }

void DropReplacement(uint16_t handle) {
  HandleRecord* record = handles::Find(handle);
  if (record == nullptr) return;
  record->dropped = true;
  if (record->role == handles::Role::Rewrite || record->role == handles::Role::RewriteInPlace) {
    transaction::DropRewrite(*record);
  } else if (record->replacement) {
    replacement::Remove(*record->replacement);
    record->replacement.reset();
  }
}

Answer CompleteBackupCommit() { return transaction::CompleteBackup(); }

bool ListingReplacedUnconfirmed() { return transaction::LastCommitUnconfirmed(); }

bool ListingInPlaceNeedsProc() { return transaction::LastInPlaceWithoutProc(); }

Answer Read(uint16_t handle, void* buffer, uint16_t count) {
  counts::Count(Request::Read);
  HandleRecord* record = handles::Find(handle);
  if (record == nullptr) return Fail(errors::kInvalidHandle);
  if (record->stream) process::BeforeWaitingForInput();
  int error = 0;
  const ssize_t got = Env().Read(record->fd, buffer, count, &error);
  if (got < 0) return FromHostError(error, Operation::Read, record->characterDevice);
  return {false, static_cast<uint16_t>(got)};
}

Answer Write(uint16_t handle, const void* buffer, uint16_t count) {
  counts::Count(Request::Write);
  HandleRecord* record = handles::Find(handle);
  if (record == nullptr) return Fail(errors::kInvalidHandle);
  // The listing's rewrite writes nothing while it repeats the listing; its
  // first change decides where it is written.
  if (record->role == handles::Role::Rewrite || record->role == handles::Role::RewriteInPlace) {
    transaction::WriteStep step = transaction::WriteStep::Write;
    if (const Answer ready = transaction::BeforeRewriteWrite(*record, buffer, count, &step); ready.failed) {
      NoteFailure(*record);
      return ready;
    }
    if (step == transaction::WriteStep::Absorbed) return {false, count};
    if (step == transaction::WriteStep::ShortWrite) return {false, 0};
  }
  if (count == 0) {
    const Answer cut = CutHere(*record);
    return cut.failed ? cut : transaction::AfterRewriteWrite(*record, -1);
  }

  // One host write per request: a short count is the answer, as on a full disk.
  int error = 0;
  const ssize_t put = Env().Write(record->fd, buffer, count, &error);
  // A replacement that lost bytes is never committed.
  if (put < static_cast<ssize_t>(count)) NoteFailure(*record);
  if (put < 0) {
    const errors::Outcome outcome = errors::Classify(error, Operation::Write);
    if (outcome.kind == errors::Outcome::Kind::ShortWrite) return {false, 0};
    return FromHostError(error, Operation::Write, record->characterDevice);
  }
  if (put > 0) record->written = true;
  if (const Answer noted = transaction::AfterRewriteWrite(*record, put); noted.failed) return noted;
  return {false, static_cast<uint16_t>(put)};
}

Answer Close(uint16_t handle) {
  counts::Count(Request::Close);
  if (handles::Find(handle) == nullptr) return Fail(errors::kInvalidHandle);
  HandleRecord record = handles::Remove(handle);
  // What is committed must have reached the file whole.
  const int writeOutError = LostWrites(record);
  const bool settled = writeOutError == 0;
  switch (record.role) {
    case handles::Role::Rewrite:
    case handles::Role::RewriteInPlace: {
      // A rewrite is committed only when nothing went wrong.
      const Answer closed = transaction::CloseRewrite(record, settled);
      return settled || record.dropped ? closed : FailedWriteOut(writeOutError, record);
    }
    case handles::Role::Backup:
      if (!settled || !record.replacement || record.replacement->failed) {
        if (record.replacement) replacement::Remove(*record.replacement);
        replacement::CloseQuietly(record.fd);
        if (record.dropped) return {false, 0};
        return settled ? Fail(errors::kAccessDenied) : FailedWriteOut(writeOutError, record);
      }
      return transaction::PlaceBackup(record);
    case handles::Role::Plain:
      break;
  }
  if (record.replacement) {
    if (!settled || record.replacement->failed) {
      replacement::Remove(*record.replacement);
      replacement::CloseQuietly(record.fd);
      return settled ? Fail(errors::kAccessDenied) : FailedWriteOut(writeOutError, record);
    }
    return CommitPlainReplacement(record);
  }
  int commitError = 0;
  const bool committed = Commit(record, &commitError) == 0;
  int closeError = 0;
  // The duplicator's source stays open while its transaction holds the lock.
  const bool closed = transaction::KeepsDescriptor(record.fd) || Env().Close(record.fd, &closeError) == 0;
  if (!settled) return FailedWriteOut(writeOutError, record);
  if (!committed) return FailedCommit(commitError, record);
  if (!closed) return FailedCommit(closeError, record);
  return {false, 0};
}

Answer GetStamp(uint16_t handle, Stamp& stamp) {
  counts::Count(Request::GetStamp);
  HandleRecord* record = handles::Find(handle);
  if (record == nullptr) return Fail(errors::kInvalidHandle);
  struct stat info;
  int error = 0;
  if (Env().Fstat(record->fd, &info, &error) != 0) {
    if (const int lost = LostWrites(*record); lost != 0) return FailedWriteOut(lost, *record);
    return FromHostError(error, Operation::Other, record->characterDevice);
  }
  stamp = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  return {false, 0};
}

Answer SetStamp(uint16_t handle, const Stamp& stamp) {
  counts::Count(Request::SetStamp);
  HandleRecord* record = handles::Find(handle);
  if (record == nullptr) return Fail(errors::kInvalidHandle);
  // The access time is left as it is; only the modification time is DOS's stamp.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(stamp.seconds);
  times[1].tv_nsec = static_cast<long>(stamp.nanoseconds);
  int error = 0;
  if (Env().Futimens(record->fd, times, &error) != 0) {
    if (const int lost = LostWrites(*record); lost != 0) return FailedWriteOut(lost, *record);
    return FromHostError(error, Operation::Other, record->characterDevice);
  }
  return {false, 0};
}

}  // namespace platform::dos
