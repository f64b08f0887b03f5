// The file requests: open, create, read, write, close and the stamp.
#include "platform/dos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/dos/descriptor.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_handles.h"
#include "platform/dos/file_outcome.h"
#include "platform/dos/listing_files.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_sources.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/listing_transaction.h"
#include "platform/dos/pending_directory_sync.h"
#include "platform/dos/replacement.h"

namespace platform::dos {
namespace {

using errors::Operation;
using failure::Fail;
using failure::FromHostError;
using handles::FileOf;
using handles::HandleRecord;

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY;

bool IsReadOnly(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

Answer FailOnName(int error, Operation operation, const std::string& path) {
  const bool directoryMissing = error == ENOENT && names::DirectoryOnTheWayMissing(path);
  return FromHostError(error, operation, false, directoryMissing);
}

// Checks a freshly opened file and takes it into the handle table: a
// directory is refused, and so is writing to a file without the owner's
// write bit, or reading what the open does not accept (a device, or for a
// copy anything but a regular file). A file refused is dropped with what it
// holds (its temporary file, its descriptor, a rewrite's transaction).
Answer Admit(std::unique_ptr<OpenFile> file, bool forWriting, Operation operation,
             sources::Accepts accepts = sources::Accepts::AnyFile) {
  struct stat info;
  int error = 0;
  if (Env().Fstat(file->Fd(), &info, &error) != 0) return FromHostError(error, operation);
  if (S_ISDIR(info.st_mode) || (forWriting && IsReadOnly(info))) return Fail(errors::kAccessDenied);
  const sources::Verdict verdict = sources::Check(file->Fd(), info, accepts, &error);
  if (verdict != sources::Verdict::Admitted) {
    return verdict == sources::Verdict::Refused ? Fail(errors::kAccessDenied) : FromHostError(error, operation);
  }
  // The backup just placed must still be the file at its name.
  if (!file->Replaces() && transaction::PlacedBackupSwapped(file->Path(), info)) {
    return Fail(errors::kAccessDenied, errors::kSharingViolation);
  }
  file->NoteWhatItIs(info, forWriting);
  // Where the table cannot grow, the file is dropped as above (a copy of
  // the listing's descriptor would keep its lock).
  return {false, handles::Add(HandleRecord{std::move(file)})};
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
  Descriptor fd(Env().Open(path, flags | kOpenFlags, 0, &error));
  if (!fd.IsOpen()) return FailOnName(error, Operation::Open, path);
  return Admit(std::make_unique<PlainFile>(std::move(fd), path), true, Operation::Open);
}

// A file made to replace its name at its close (a ReplacingFile or the
// backup), taken into the table. Where memory runs out before the file
// holds the replacement, its temporary goes (and its descriptor is closed
// as it goes): everything that may fail is done before anything is moved.
template <typename Kind>
Answer AdmitReplacement(replacement::Replacement made, Descriptor temporary, const std::string& hostPath,
                        Operation operation) {
  std::unique_ptr<OpenFile> file;
  try {
    std::string path = hostPath;
    file = std::make_unique<Kind>(std::move(made), std::move(temporary), std::move(path));
  } catch (const std::bad_alloc&) {
    replacement::Remove(made);
    throw;
  }
  return Admit(std::move(file), true, operation);
}

// The directory of a new file and the file's name in it, or the answer
// that refuses the create: a name that is no file name, a directory or a
// read-only file at it.
struct CreatePlace {
  Descriptor directory;
  std::string fileName;
};
Answer PrepareCreateIn(Descriptor directory, const std::string& path, CreatePlace& place) {
  int error = 0;
  const std::string fileName = names::FileNameOf(path);
  if (fileName.empty()) {
    // No name to make: a directory ("folder\\"), or nothing at all.
    directory.Reset();
    struct stat named;
    if (Env().Stat(path, &named, &error) == 0) return Fail(errors::kAccessDenied);
    return FailOnName(error, Operation::Create, path);
  }
  struct stat existing;
  const bool exists = Env().Fstatat(directory.Get(), fileName, &existing, AT_SYMLINK_NOFOLLOW, &error) == 0;
  if ((!exists && error != ENOENT) || (exists && (S_ISDIR(existing.st_mode) ||
                                                  (S_ISREG(existing.st_mode) && IsReadOnly(existing))))) {
    directory.Reset();
    return exists ? Fail(errors::kAccessDenied) : FailOnName(error, Operation::Create, path);
  }
  place = {std::move(directory), fileName};
  return {false, 0};
}
Answer PrepareCreate(const std::string& path, CreatePlace& place) {
  int error = 0;
  Descriptor directory(OpenDirectoryOf(path, &error));
  if (!directory.IsOpen()) return FailOnName(error, Operation::Create, path);
  return PrepareCreateIn(std::move(directory), path, place);
}

// A read and a write that do not go the short way (dos.h: Read, Write), out
// of line so the short way stays short.
[[gnu::noinline]] Answer ReadStepwise(OpenFile* file, void* buffer, uint16_t count) {
  if (file == nullptr) return Fail(errors::kInvalidHandle);
  return AnswerOf(file->Read(buffer, count), file->CharacterDevice());
}
[[gnu::noinline]] Answer WriteStepwise(OpenFile* file, const void* buffer, uint16_t count) {
  if (file == nullptr) return Fail(errors::kInvalidHandle);
  return AnswerOf(file->Write(buffer, count), file->CharacterDevice());
}

}  // namespace

Answer Open(std::string_view name, uint8_t mode) {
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
    if (const Outcome refused = transaction::OpenPlacedBackup(&fd); refused.Failed()) return AnswerOf(refused);
    return Admit(std::make_unique<PlainFile>(Descriptor(fd), host.path), false, Operation::Open,
                 sources::Accepts::RegularFile);
  }
  Descriptor fd(Env().Open(host.path, flags | kOpenFlags, 0, &error));
  if (!fd.IsOpen() && error == ENXIO && reading) fd.Reset(sources::OpenSocketByName(host.path, true, &error));
  // The backup just placed is gone from its name: another program moved it.
  if (!fd.IsOpen() && (error == ENOENT || error == ENOTDIR) && transaction::IsPlacedBackup(host.path)) {
    return Fail(errors::kAccessDenied, errors::kSharingViolation);
  }
  if (!fd.IsOpen()) return FailOnName(error, Operation::Open, host.path);
  const sources::Accepts accepts = reading ? sources::Accepts::FileOrStream : sources::Accepts::AnyFile;
  return Admit(std::make_unique<PlainFile>(std::move(fd), host.path), !reading, Operation::Open, accepts);
}

Answer OpenSource(std::string_view name, uint8_t mode) {
  if ((mode & 0x07) != kAccessRead) return Fail(errors::kInvalidAccess);
  const names::HostPath host = names::ToHostPath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);
  names::NoteListingLookup(host);

  int error = 0;
  Descriptor fd(sources::OpenThroughTrustedLink(host.path, O_RDONLY | O_NONBLOCK | kOpenFlags, &error));
  if (!fd.IsOpen() && error == ENXIO) fd.Reset(sources::OpenSocketByName(host.path, false, &error));
  if (!fd.IsOpen()) return FailOnName(error, Operation::Open, host.path);
  return Admit(std::make_unique<PlainFile>(std::move(fd), host.path), false, Operation::Open,
               sources::Accepts::RegularFile);
}

Answer Create(std::string_view name, uint16_t attribute) {
  const names::HostPath host = names::ToCreatePath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);

  // A new file always replaces the name: whatever stands there (a link, a
  // pipe, a device, a file with other names) is not written through.
  CreatePlace place;
  if (const Answer refused = PrepareCreate(host.path, place); refused.failed) return refused;
  replacement::Replacement made;
  Descriptor temporary;
  int error = 0;
  if (replacement::Start(std::move(place.directory), place.fileName, host.path, NewFileRights(attribute), made,
                         &temporary, &error) != 0) {
    return FailOnName(error, Operation::Create, host.path);
  }
  return AdmitReplacement<ReplacingFile>(std::move(made), std::move(temporary), host.path, Operation::Create);
}

Answer CreateBackup(std::string_view name, uint16_t attribute) {
  const names::HostPath host = names::ToCreatePath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);
  // Made in the listing's directory through its descriptor, or in one
  // reached a name at a time: never in a directory found by path again.
  int error = 0;
  Descriptor directory = transaction::DirectoryForCreate(host.path, &error);
  if (!directory.IsOpen()) return FailOnName(error, Operation::Create, host.path);
  CreatePlace place;
  if (const Answer refused = PrepareCreateIn(std::move(directory), host.path, place); refused.failed) return refused;
  replacement::Replacement made;
  Descriptor temporary;
  const Outcome started =
      transaction::StartBackup(std::move(place.directory), host.path, (attribute & 0x01) != 0, made, &temporary);
  if (started.kind == Outcome::Kind::HostFailed) return FailOnName(started.error, Operation::Create, host.path);
  if (started.Failed()) return AnswerOf(started);
  return AdmitReplacement<BackupFile>(std::move(made), std::move(temporary), host.path, Operation::Create);
}

Answer OpenReplacing(std::string_view name, uint8_t mode) {
  const uint8_t access = mode & 0x07;
  if (access != kAccessWrite && access != kAccessReadWrite) return Fail(errors::kInvalidAccess);
  const names::HostPath host = names::ToHostPath(name);
  if (!host.valid) return Fail(errors::kInvalidDrive);
  const int flags = access == kAccessWrite ? O_WRONLY : O_RDWR;

  // While a listing's transaction is under way, an output open is its
  // rewrite: the name must denote the listing, and nothing is created.
  if (transaction::UnderWay()) {
    if (const Outcome opened = transaction::OpenRewrite(host.path, flags); opened.Failed()) {
      return AnswerOf(transaction::EndWith(opened));
    }
    std::unique_ptr<OpenFile> rewrite;
    try {
      rewrite = std::make_unique<RewriteFile>(host.path);
    } catch (const std::bad_alloc&) {
      transaction::DiscardRewrite(transaction::CurrentSerial());
      throw;
    }
    return Admit(std::move(rewrite), true, Operation::Open);
  }

  struct stat info;
  int error = 0;
  if (Env().Stat(host.path, &info, &error) != 0) return FailOnName(error, Operation::Open, host.path);
  if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return Fail(errors::kAccessDenied);
  // Only a regular file can be replaced; anything else is written as it is.
  if (!S_ISREG(info.st_mode)) return OpenAsItIs(host.path, flags);
  Descriptor directory(OpenDirectoryOf(host.path, &error));
  if (!directory.IsOpen()) return FailOnName(error, Operation::Open, host.path);
  replacement::Replacement made;
  Descriptor temporary;
  if (replacement::Start(std::move(directory), "", host.path, RightsOf(info), made, &temporary, &error) != 0) {
    return FailOnName(error, Operation::Open, host.path);
  }
  return AdmitReplacement<ReplacingFile>(std::move(made), std::move(temporary), host.path, Operation::Open);
}

Answer LockForRewrite(uint16_t handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Fail(errors::kInvalidHandle);
  return AnswerOf(file->LockAsListing());
}

void ReleaseRewriteLock() { transaction::End(); }

bool DropReplacement(uint16_t handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return false;
  file->Drop();
  return file->Dropped();
}

Answer CompleteBackupCommit() { return AnswerOf(transaction::CompleteBackup()); }

bool ListingReplacedUnconfirmed() { return transaction::LastCommitUnconfirmed(); }

bool ListingInPlaceNeedsProc() { return transaction::LastInPlaceWithoutProc(); }

void ListingsMayFollow() { directory_sync::AllowDeferring(); }

bool EarlierListingReplacedUnconfirmed() { return directory_sync::TakeEndFoundUnconfirmed(); }

// Nearly every read and write of a run is a block its file's buffer
// answers whole: that is the short way, the rest goes stepwise.
Answer Read(uint16_t handle, void* buffer, uint16_t count) {
  OpenFile* file = FileOf(handle);
  if (file != nullptr && file->HandOutAhead(buffer, count)) return {false, count};
  return ReadStepwise(file, buffer, count);
}

Answer Write(uint16_t handle, const void* buffer, uint16_t count) {
  OpenFile* file = FileOf(handle);
  if (file != nullptr && file->TakeBehind(buffer, count)) return {false, count};
  return WriteStepwise(file, buffer, count);
}

Answer Close(uint16_t handle) {
  if (FileOf(handle) == nullptr) return Fail(errors::kInvalidHandle);
  const std::unique_ptr<OpenFile> file = std::move(handles::Remove(handle).file);
  return AnswerOf(file->Close(), file->CharacterDevice());
}

Answer GetStamp(uint16_t handle, Stamp& stamp) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Fail(errors::kInvalidHandle);
  struct stat info;
  if (const Outcome examined = file->Stat(info); examined.Failed()) return AnswerOf(examined, file->CharacterDevice());
  stamp = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  return {false, 0};
}

Answer SetStamp(uint16_t handle, const Stamp& stamp) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Fail(errors::kInvalidHandle);
  return AnswerOf(file->SetStamp(stamp), file->CharacterDevice());
}

}  // namespace platform::dos
