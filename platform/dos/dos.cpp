// The file requests: open, create, read, write, close and the stamp.
#include "platform/dos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/dos/dos_buffers.h"
#include "platform/dos/dos_counts.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_failure.h"
#include "platform/dos/dos_handles.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_sources.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/replacement.h"

namespace platform::dos {
namespace {

using errors::Operation;
using failure::Fail;
using failure::FromHostError;
using handles::HandleRecord;

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY;
// The extended error of a request that ran out of disk space.
constexpr uint16_t kInsufficientDiskSpace = 39;

bool IsReadOnly(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

bool OtherHandleHasFile(const struct stat& info) {
  for (uint16_t handle : handles::OpenHandles()) {
    const HandleRecord* other = handles::Find(handle);
    if (other->device == static_cast<uint64_t>(info.st_dev) && other->inode == static_cast<uint64_t>(info.st_ino)) {
      return true;
    }
  }
  return false;
}

// A handle buffers only while it is the one handle of its file: a second
// handle of the same file makes both go straight to the host.
void ChooseBuffering(HandleRecord& record, const struct stat& info) {
  record.device = static_cast<uint64_t>(info.st_dev);
  record.inode = static_cast<uint64_t>(info.st_ino);
  if (OtherHandleHasFile(info)) {
    buffers::StopBufferingFile(record.device, record.inode);
    record.shared = true;
  }
  if (record.readOnly && S_ISREG(info.st_mode) && !record.shared) record.readAhead.size = Env().ReadAheadBytes();
  if (!S_ISREG(info.st_mode)) record.writeBehind.cannotReserve = true;
}

// The answer to a request whose write-out of earlier, buffered writes failed.
Answer FailedWriteOut(int error, const HandleRecord& record) {
  const errors::Outcome outcome = errors::Classify(error, Operation::Write);
  if (outcome.kind == errors::Outcome::Kind::ShortWrite) return Fail(errors::kAccessDenied, kInsufficientDiskSpace);
  return FromHostError(error, Operation::Write, record.characterDevice);
}

// A failed commit or close: a full disk is told apart from other failures.
Answer FailedCommit(int error, const HandleRecord& record) {
  if (error == ENOSPC || error == EDQUOT) return Fail(errors::kAccessDenied, kInsufficientDiskSpace);
  return FromHostError(error, Operation::Other, record.characterDevice);
}

Answer FailOnName(int error, Operation operation, const std::string& path) {
  const bool directoryMissing = error == ENOENT && names::DirectoryOnTheWayMissing(path);
  return FromHostError(error, operation, false, directoryMissing);
}

// Checks a freshly opened fd and takes it into the handle table: a directory
// is refused, and so is writing to a file without the owner's write bit, or
// reading what the open does not accept (a device, or for a copy anything
// but a regular file).
Answer Admit(int fd, HandleRecord record, bool forWriting, Operation operation,
             sources::Accepts accepts = sources::Accepts::AnyFile) {
  struct stat info;
  int error = 0;
  if (Env().Fstat(fd, &info, &error) != 0) {
    replacement::Drop(fd);
    Env().Close(fd, &error);
    return FromHostError(error, operation);
  }
  if (S_ISDIR(info.st_mode) || (forWriting && !record.newlyCreated && IsReadOnly(info))) {
    replacement::Drop(fd);
    Env().Close(fd, &error);
    return Fail(errors::kAccessDenied);
  }
  const sources::Verdict verdict = sources::Check(fd, info, accepts, &error);
  if (verdict != sources::Verdict::Admitted) {
    int closeError = 0;
    replacement::Drop(fd);
    Env().Close(fd, &closeError);
    return verdict == sources::Verdict::Refused ? Fail(errors::kAccessDenied) : FromHostError(error, operation);
  }
  // The backup just committed must still be the file at its name.
  if (replacement::Find(fd) == nullptr && replacement::BackupSwapped(record.path, info)) {
    int closeError = 0;
    Env().Close(fd, &closeError);
    return Fail(errors::kAccessDenied, errors::kSharingViolation);
  }
  record.fd = fd;
  record.characterDevice = S_ISCHR(info.st_mode);
  record.readOnly = !forWriting;
  ChooseBuffering(record, info);
  return {false, handles::Add(std::move(record))};
}

// fsync, where EINVAL only says the file cannot be synced (a pipe, a
// special file, a file system without it): there is nothing to commit then.
int Sync(int fd, int* error) {
  if (Env().Fsync(fd, error) == 0 || *error == EINVAL) return 0;
  return -1;
}

// Opens the directory of a new file and commits its entry.
int CommitDirectory(const std::string& path, int* error) {
  const int directory = Env().Open(names::DirectoryOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, error);
  if (directory < 0) return -1;
  const int result = Sync(directory, error);
  int closeError = 0;
  Env().Close(directory, &closeError);
  return result;
}

// Makes a written file durable: its data, and for a new file its entry too.
// A character device keeps nothing to commit.
int Commit(const HandleRecord& record, int* error) {
  if (!record.written || record.characterDevice) return 0;
  if (Sync(record.fd, error) != 0) return -1;
  if (record.newlyCreated) return CommitDirectory(record.path, error);
  return 0;
}

// Cuts the file at its current position (a write of no bytes).
Answer CutHere(HandleRecord& record) {
  int error = 0;
  const off_t position = Env().Lseek(record.fd, 0, SEEK_CUR, &error);
  if (position < 0 || Env().Ftruncate(record.fd, position, &error) != 0) {
    replacement::NoteFailure(record.fd);
    return FromHostError(error, Operation::Write, record.characterDevice);
  }
  record.written = true;
  return {false, 0};
}

// Opens the directory that holds `path`, for the steps of a replacement.
int OpenDirectoryOf(const std::string& path, int* error) {
  return Env().Open(names::DirectoryOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, error);
}

// The rights a file keeps when it is replaced: its bits and, as root, its owner.
replacement::Rights RightsOf(const struct stat& info) {
  return {.mode = static_cast<mode_t>(info.st_mode & 07777),
          .changeOwner = Env().EffectiveUser() == 0,
          .owner = info.st_uid,
          .group = info.st_gid};
}

// A rename could not keep what the listing has: its owner (the process is
// neither root nor the owner), its other hard links, or the link at its name.
bool ListingMustBeRewrittenInPlace(const struct stat& listing, const struct stat& atName) {
  const uid_t user = Env().EffectiveUser();
  if (user != 0 && user != listing.st_uid) return true;
  if (listing.st_nlink > 1) return true;
  return S_ISLNK(atName.st_mode) || atName.st_dev != listing.st_dev || atName.st_ino != listing.st_ino;
}

// The file a path ends at once every link is followed; the path itself when
// it cannot be resolved (the name's own checks then decide).
std::string LinkTargetOf(const std::string& path) {
  std::string resolved;
  if (int error = 0; Env().RealPath(path, &resolved, &error) != 0) return path;
  return resolved;
}

// The directory cannot take a new file: the listing is rewritten in place.
bool DirectoryRefusesNewFile(int error) {
  return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT || error == EMLINK;
}

// The directory cannot be opened to work in (no read permission).
bool DirectoryClosedToUs(int error) { return error == EACCES || error == EPERM; }

Answer OpenInPlace(const std::string& path, int flags, bool isListing) {
  int error = 0;
  const int fd = Env().Open(path, flags | kOpenFlags, 0, &error);
  if (fd < 0) return FailOnName(error, Operation::Open, path);
  const Answer admitted = Admit(fd, HandleRecord{.path = path}, true, Operation::Open);
  if (!admitted.failed && isListing) replacement::State().listing.inPlaceFd = fd;
  return admitted;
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
  int fd = Env().Open(host.path, flags | kOpenFlags, 0, &error);
  if (fd < 0 && error == ENXIO && reading) fd = sources::OpenSocketByName(host.path, true, &error);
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
  int error = 0;
  const int directory = OpenDirectoryOf(host.path, &error);
  if (directory < 0) return FailOnName(error, Operation::Create, host.path);
  const std::string fileName = host.path.substr(host.path.find_last_of('/') + 1);
  if (fileName.empty()) {
    // No name to make: a directory ("folder\\"), or nothing at all.
    int closeError = 0;
    Env().Close(directory, &closeError);
    struct stat named;
    if (Env().Stat(host.path, &named, &error) == 0) return Fail(errors::kAccessDenied);
    return FailOnName(error, Operation::Create, host.path);
  }
  struct stat existing;
  const bool exists = Env().Fstatat(directory, fileName, &existing, AT_SYMLINK_NOFOLLOW, &error) == 0;
  if ((!exists && error != ENOENT) || (exists && (S_ISDIR(existing.st_mode) ||
                                                  (S_ISREG(existing.st_mode) && IsReadOnly(existing))))) {
    int closeError = 0;
    Env().Close(directory, &closeError);
    return exists ? Fail(errors::kAccessDenied) : FailOnName(error, Operation::Create, host.path);
  }

  replacement::Rights rights = replacement::RightsFromListing((attribute & 0x01) != 0 ? 0444 : 0666);
  if ((attribute & 0x01) != 0) rights.mode &= static_cast<mode_t>(~0222);
  // Made while a listing is locked, it is that listing's backup.
  const replacement::Role role =
      replacement::State().listing.held ? replacement::Role::Backup : replacement::Role::Plain;
  const int fd = replacement::Start(directory, host.path, rights, role, &error);
  if (fd < 0) return FailOnName(error, Operation::Create, host.path);
  HandleRecord record{.path = host.path, .written = true};
  return Admit(fd, std::move(record), true, Operation::Create);
}

Answer OpenReplacing(std::string_view name, uint8_t mode) {
  counts::Count(Request::Open);
  const uint8_t access = mode & 0x07;
  if (access != kAccessWrite && access != kAccessReadWrite) return Fail(errors::kInvalidAccess);
  const names::HostPath host = names::ToHostPath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);
  const int flags = access == kAccessWrite ? O_WRONLY : O_RDWR;

  struct stat info;
  int error = 0;
  if (Env().Stat(host.path, &info, &error) != 0) return FailOnName(error, Operation::Open, host.path);
  if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return Fail(errors::kAccessDenied);
  // Only a regular file can be replaced; anything else is written as it is.
  if (!S_ISREG(info.st_mode)) return OpenInPlace(host.path, flags, false);
  const bool isListing = replacement::IsTheListing(info);
  // Another file at the name of the listing just copied: its rewrite would
  // overwrite what someone else put there.
  if (replacement::State().listing.held && !isListing) {
    return Fail(errors::kAccessDenied, errors::kSharingViolation);
  }

  // A link at the listing's name stays: its target is what is replaced.
  const std::string target = isListing ? LinkTargetOf(host.path) : host.path;
  const int directory = OpenDirectoryOf(target, &error);
  if (directory < 0) {
    if (isListing && DirectoryClosedToUs(error)) return OpenInPlace(host.path, flags, true);
    return FailOnName(error, Operation::Open, host.path);
  }
  const std::string fileName = target.substr(target.find_last_of('/') + 1);
  struct stat atName;
  if (Env().Fstatat(directory, fileName, &atName, AT_SYMLINK_NOFOLLOW, &error) != 0) {
    Env().Close(directory, &error);
    return FailOnName(error, Operation::Open, host.path);
  }
  if (isListing && ListingMustBeRewrittenInPlace(info, atName)) {
    Env().Close(directory, &error);
    return OpenInPlace(host.path, flags, true);
  }
  const replacement::Rights rights = isListing ? replacement::RightsFromListing(0666) : RightsOf(info);
  const int fd = replacement::Start(directory, target, rights,
                                    isListing ? replacement::Role::Listing : replacement::Role::Plain, &error);
  if (fd < 0) {
    if (isListing && DirectoryRefusesNewFile(error)) return OpenInPlace(host.path, flags, true);
    return FailOnName(error, Operation::Open, host.path);
  }
  HandleRecord record{.path = host.path, .written = true};
  return Admit(fd, std::move(record), true, Operation::Open);
}

Answer LockForRewrite(uint16_t handle) {
  HandleRecord* record = handles::Find(handle);
  if (record == nullptr) return Fail(errors::kInvalidHandle);
  return replacement::LockListing(record->fd);
}

void ReleaseRewriteLock() { replacement::ReleaseListing(); }

void DropReplacement(uint16_t handle) {
  if (HandleRecord* record = handles::Find(handle)) replacement::Drop(record->fd);
}

Answer CompleteBackupCommit() { return replacement::CompleteBackup(); }

Answer Read(uint16_t handle, void* buffer, uint16_t count) {
  counts::Count(Request::Read);
  HandleRecord* record = handles::Find(handle);
  if (record == nullptr) return Fail(errors::kInvalidHandle);
  int error = 0;
  const ssize_t got = buffers::Read(*record, buffer, count, &error);
  if (got < 0) return FromHostError(error, Operation::Read, record->characterDevice);
  return {false, static_cast<uint16_t>(got)};
}

Answer Write(uint16_t handle, const void* buffer, uint16_t count) {
  counts::Count(Request::Write);
  HandleRecord* record = handles::Find(handle);
  if (record == nullptr) return Fail(errors::kInvalidHandle);
  // A listing rewritten in place changes only once its backup is durable.
  if (const Answer ready = replacement::BeforeListingChanges(record->fd); ready.failed) return ready;
  int error = 0;
  if (count == 0) {
    if (buffers::Flush(*record, &error) != 0) {
      replacement::NoteFailure(record->fd);
      return FailedWriteOut(error, *record);
    }
    return CutHere(*record);
  }

  // One host write per request (or one buffered write): a short count is the
  // answer, as on a full disk.
  const ssize_t put = buffers::Write(*record, buffer, count, &error);
  // A replacement that lost bytes is never committed.
  if (put < static_cast<ssize_t>(count)) replacement::NoteFailure(record->fd);
  if (put < 0) {
    const errors::Outcome outcome = errors::Classify(error, Operation::Write);
    if (outcome.kind == errors::Outcome::Kind::ShortWrite) return {false, 0};
    return FromHostError(error, Operation::Write, record->characterDevice);
  }
  if (put > 0) record->written = true;
  return {false, static_cast<uint16_t>(put)};
}

Answer Close(uint16_t handle) {
  counts::Count(Request::Close);
  if (handles::Find(handle) == nullptr) return Fail(errors::kInvalidHandle);
  HandleRecord record = handles::Remove(handle);
  int writeOutError = 0;
  const bool settled = buffers::Settle(record, &writeOutError) == 0;
  if (replacement::Find(record.fd) != nullptr) {
    // A replacement is committed only when nothing went wrong.
    if (!settled) {
      replacement::Drop(record.fd);
      int closeError = 0;
      Env().Close(record.fd, &closeError);
      return FailedWriteOut(writeOutError, record);
    }
    return replacement::Commit(record.fd);  // closes the descriptor
  }
  int commitError = 0;
  const bool committed = Commit(record, &commitError) == 0;
  int closeError = 0;
  // The duplicator's source stays open while it holds the listing's lock.
  const bool keepsLock = replacement::HoldsListingLock(record.fd);
  const bool closed = keepsLock || Env().Close(record.fd, &closeError) == 0;  // the handle is released either way
  // A rewrite in place ends the listing's lock.
  if (record.fd == replacement::State().listing.inPlaceFd) replacement::ReleaseListing();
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
  if (buffers::Flush(*record, &error) != 0) return FailedWriteOut(error, *record);
  if (Env().Fstat(record->fd, &info, &error) != 0) {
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
  // The stamp is the last change: no write-out or release may come after it.
  if (buffers::Settle(*record, &error) != 0) return FailedWriteOut(error, *record);
  if (Env().Futimens(record->fd, times, &error) != 0) {
    return FromHostError(error, Operation::Other, record->characterDevice);
  }
  return {false, 0};
}

}  // namespace platform::dos
