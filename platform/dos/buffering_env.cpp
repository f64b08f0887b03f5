/*
 * Keeps a registry of the descriptors opened through it and puts a buffered file in front of each
 * one, made at its first fstat, read or write. An open only records the number and the access;
 * until the file exists, seeks go to the host and the offset they reach is remembered for it. Once
 * it exists, a call normally settles the other descriptors of the same device and inode first,
 * then goes to the file, or to the target once the file is settled too. Numbers not in the
 * registry go straight to the target.
 */
#include "platform/dos/buffering_env.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

namespace platform {

BufferingEnv::BufferingEnv(FileSystemEnv& target, size_t readAheadBytes, bool writeBehind)
    : ForwardingEnv(target), sizes_{.readAheadBytes = readAheadBytes, .writeBehind = writeBehind} {}

// Each file was handed an owning Descriptor in MakeFile, which closes its number when destroyed,
// so it must give it up first.
BufferingEnv::~BufferingEnv() {
  for (Known& known : known_) {
    if (known.file) known.file->Release();
  }
}

BufferingEnv::Known* BufferingEnv::Find(int fd) {
  for (Known& known : known_) {
    if (known.fd == fd) return &known;
  }
  return nullptr;
}

void BufferingEnv::Forget(int fd) {
  for (auto it = known_.begin(); it != known_.end(); ++it) {
    if (it->fd != fd) continue;
    // A descriptor the layer still holds has been closed behind its back
    // (its number is open again): it is only let go of.
    if (it->file) it->file->Release();
    // Erasing ends the search: Track forgets a number before adding it, so there is at most one
    // entry for it.
    known_.erase(it);
    return;
  }
}

void BufferingEnv::Track(int fd, int flags) {
  Forget(fd);
  Known& known = known_.emplace_back();
  known.fd = fd;
  // Masked, O_RDWR | O_CREAT leaves O_RDWR, so both write-only and read-write opens count as
  // writing.
  known.forWriting = (flags & O_ACCMODE) != O_RDONLY;
}

void BufferingEnv::MakeFile(Known& known, const struct stat* info) {
  FileShape shape{.forWriting = known.forWriting};
  if (info != nullptr) {
    shape.regular = S_ISREG(info->st_mode);
    if (info->st_blksize > 0) shape.blockSize = static_cast<off_t>(info->st_blksize);
    known.identified = true;
    known.device = static_cast<uint64_t>(info->st_dev);
    known.inode = static_cast<uint64_t>(info->st_ino);
  }
  // The file starts at the offset reached by earlier seeks: after a seek to 512 it begins at 512,
  // not 0.
  known.file.emplace(target(), dos::Descriptor(known.fd), shape, sizes_, known.offset);
  if (!known.identified) return;
  for (Known& other : known_) {
    if (&other == &known || !SameFile(other, known)) continue;
    // The flag stays set after the other descriptor closes; it only spares unshared files the walk
    // through the list.
    other.shared = true;
    known.shared = true;
  }
  // Must follow the marking above, since SettleOthers returns at once for a file not marked
  // shared.
  SettleOthers(known);
}

BufferedFile& BufferingEnv::FileOf(Known& known) {
  if (!known.file) {
    struct stat info;
    int error = 0;
    MakeFile(known, target().Fstat(known.fd, &info, &error) == 0 ? &info : nullptr);
  }
  return *known.file;
}

bool BufferingEnv::SameFile(const Known& one, const Known& other) {
  // Without the identified checks, two unexamined descriptors would match on device 0 and inode 0.
  return one.identified && other.identified && one.device == other.device && one.inode == other.inode;
}

void BufferingEnv::SettleOthers(const Known& known) {
  if (!known.shared) return;
  for (Known& other : known_) {
    if (&other == &known || !other.file || !SameFile(other, known)) continue;
    // A failing write-out stays with that file for its next calls.
    int error = 0;
    other.file->Settle(&error);
  }
}

// Another descriptor of the file changes it: what the others read ahead is stale.
void BufferingEnv::DropReadAheadOfOthers(const Known& known) {
  if (!known.shared) return;
  for (Known& other : known_) {
    if (&other != &known && other.file && SameFile(other, known)) other.file->ReadAheadIsStale();
  }
}

int BufferingEnv::Settle(int fd, int* error) {
  Known* known = Find(fd);
  // Without a file nothing has been buffered here, so the caller may go on to the host.
  if (known == nullptr || !known->file) return 0;
  SettleOthers(*known);
  return known->file->Settle(error);
}

int BufferingEnv::LostWrites(int fd) {
  Known* known = Find(fd);
  return known == nullptr || !known->file ? 0 : known->file->WrittenOut();
}

int BufferingEnv::Open(const std::string& path, int flags, mode_t mode, int* error) {
  const int fd = target().Open(path, flags, mode, error);
  if (fd >= 0) Track(fd, flags);
  return fd;
}

int BufferingEnv::Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) {
  const int fd = target().Openat(directory, name, flags, mode, error);
  if (fd >= 0) Track(fd, flags);
  return fd;
}

ssize_t BufferingEnv::Read(int fd, void* buffer, size_t count, int* error) {
  Known* known = Find(fd);
  if (known == nullptr) return target().Read(fd, buffer, count, error);
  BufferedFile& file = FileOf(*known);
  // After lost writes the others are left alone and the file answers the call itself.
  if (!file.LostWrites()) SettleOthers(*known);
  return file.Read(buffer, count, error);
}

ssize_t BufferingEnv::Write(int fd, const void* bytes, size_t count, int* error) {
  Known* known = Find(fd);
  if (known == nullptr) return target().Write(fd, bytes, count, error);
  BufferedFile& file = FileOf(*known);
  if (!file.LostWrites()) {
    // Bytes the others wrote earlier go out first, so that they cannot land on top of this later
    // write.
    SettleOthers(*known);
    DropReadAheadOfOthers(*known);
  }
  return file.Write(bytes, count, error);
}

int BufferingEnv::Close(int fd, int* error) {
  Known* known = Find(fd);
  if (known == nullptr || !known->file) {
    if (known != nullptr) Forget(fd);
    return target().Close(fd, error);
  }
  SettleOthers(*known);
  // The result is taken before Forget, which erases the entry that known points into.
  const int closed = known->file->Close(error);
  Forget(fd);
  return closed;
}

int BufferingEnv::CloseInBackground(int fd, int* error) {
  Known* known = Find(fd);
  if (known == nullptr || !known->file) {
    if (known != nullptr) Forget(fd);
    return target().CloseInBackground(fd, error);
  }
  SettleOthers(*known);
  const int closed = known->file->CloseInBackground(error);
  Forget(fd);
  return closed;
}

int BufferingEnv::Fstat(int fd, struct stat* info, int* error) {
  Known* known = Find(fd);
  if (known == nullptr) return target().Fstat(fd, info, error);
  if (known->file) {
    SettleOthers(*known);
    return known->file->Stat(info, error);
  }
  // A failure here leaves the descriptor without a file, so a later fstat, read or write examines
  // it again.
  if (target().Fstat(fd, info, error) != 0) return -1;
  MakeFile(*known, info);
  return 0;
}

off_t BufferingEnv::Lseek(int fd, off_t offset, int whence, int* error) {
  Known* known = Find(fd);
  if (known == nullptr) return target().Lseek(fd, offset, whence, error);
  if (!known->file) {
    const off_t moved = target().Lseek(fd, offset, whence, error);
    // The host answers the absolute position whatever whence was; a failed seek keeps the old one.
    if (moved >= 0) known->offset = moved;
    return moved;
  }
  if (!known->file->LostWrites()) SettleOthers(*known);
  return known->file->Seek(offset, whence, error);
}

int BufferingEnv::Ftruncate(int fd, off_t length, int* error) {
  Known* known = Find(fd);
  if (known == nullptr || !known->file) return target().Ftruncate(fd, length, error);
  SettleOthers(*known);
  // Waiting bytes go out before the cut, as writing them afterwards could lengthen the file again;
  // if they were lost, the length is left alone.
  if (known->file->Settle(error) != 0) return -1;
  DropReadAheadOfOthers(*known);
  return known->file->Truncate(length, error);
}

int BufferingEnv::Fsync(int fd, int* error) {
  Known* known = Find(fd);
  if (known == nullptr || !known->file) return target().Fsync(fd, error);
  SettleOthers(*known);
  return known->file->Sync(error);
}

int BufferingEnv::StartWriteback(int fd, int* error) {
  Known* known = Find(fd);
  if (known == nullptr || !known->file) return target().StartWriteback(fd, error);
  SettleOthers(*known);
  return known->file->StartWriteback(error);
}

int BufferingEnv::Futimens(int fd, const struct timespec times[2], int* error) {
  // A write-out after this call would change the modification time just set.
  return Settle(fd, error) != 0 ? -1 : target().Futimens(fd, times, error);
}

int BufferingEnv::Fchmod(int fd, mode_t mode, int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Fchmod(fd, mode, error);
}

int BufferingEnv::Fchown(int fd, uid_t owner, gid_t group, int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Fchown(fd, owner, group, error);
}

int BufferingEnv::Flock(int fd, int operation, int* error) {
  // Written out before the lock changes, so a process that takes it after an unlock finds the
  // bytes in the file.
  return Settle(fd, error) != 0 ? -1 : target().Flock(fd, operation, error);
}

int BufferingEnv::Fallocate(int fd, off_t offset, off_t length, int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Fallocate(fd, offset, length, error);
}

int BufferingEnv::Fcntl(int fd, int command, int argument, int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Fcntl(fd, command, argument, error);
}

}  // namespace platform
