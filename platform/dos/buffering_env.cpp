#include "platform/dos/buffering_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Waiting bytes are written out in host writes of this size.
constexpr size_t kWriteBehindBytes = 256 * 1024;
// Up to this size a file's space is reserved a block at a time as it is
// needed, so none is left past its end: giving reserved blocks back costs a
// cut of the file, and where the disk discards freed blocks, a wait for it.
// From there on reservations double up to the largest, so a big file costs
// few of them.
constexpr off_t kReservedByBlockBytes = 64 * 1024;
constexpr off_t kLargestReservation = 8 * 1024 * 1024;

off_t RoundUp(off_t value, off_t unit) { return (value + unit - 1) / unit * unit; }

int Failed(int* error, int errorNumber) {
  *error = errorNumber;
  return -1;
}

}  // namespace

BufferingEnv::BufferingEnv(FileSystemEnv& target, size_t readAheadBytes, bool writeBehind)
    : ForwardingEnv(target), readAheadBytes_(readAheadBytes), writeBehind_(writeBehind) {}

BufferingEnv::Descriptor* BufferingEnv::Find(int fd) {
  for (auto& [number, descriptor] : descriptors_) {
    if (number == fd) return &descriptor;
  }
  return nullptr;
}

template <typename Visit>
void BufferingEnv::ForEachDescriptor(Visit visit) {
  for (auto& [number, descriptor] : descriptors_) visit(number, descriptor);
}

void BufferingEnv::Forget(int fd) {
  for (size_t i = 0; i < descriptors_.size(); ++i) {
    if (descriptors_[i].first != fd) continue;
    if (i + 1 != descriptors_.size()) descriptors_[i] = std::move(descriptors_.back());
    descriptors_.pop_back();
    return;
  }
}

void BufferingEnv::Track(int fd, int flags) {
  Descriptor descriptor;
  descriptor.forWriting = (flags & O_ACCMODE) != O_RDONLY;
  Forget(fd);
  descriptors_.emplace_back(fd, std::move(descriptor));
}

void BufferingEnv::Identify(int fd, Descriptor& descriptor, const struct stat& info) {
  descriptor.identified = true;
  descriptor.regular = S_ISREG(info.st_mode);
  if (info.st_blksize > 0) descriptor.blockSize = static_cast<off_t>(info.st_blksize);
  descriptor.device = static_cast<uint64_t>(info.st_dev);
  descriptor.inode = static_cast<uint64_t>(info.st_ino);
  ForEachDescriptor([&](int otherFd, Descriptor& other) {
    if (otherFd == fd || !SameFile(other, descriptor)) return;
    other.shared = true;
    descriptor.shared = true;
  });
  SettleOthers(fd, descriptor);
}

void BufferingEnv::IdentifyFirst(int fd, Descriptor& descriptor) {
  if (descriptor.identified) return;
  struct stat info;
  int error = 0;
  if (target().Fstat(fd, &info, &error) == 0) {
    Identify(fd, descriptor, info);
  } else {
    descriptor.identified = true;  // asked once: passed through from now on
  }
}

bool BufferingEnv::SameFile(const Descriptor& one, const Descriptor& other) {
  return one.identified && other.identified && one.device == other.device && one.inode == other.inode;
}

void BufferingEnv::SettleOthers(int fd, const Descriptor& descriptor) {
  if (!descriptor.shared) return;
  ForEachDescriptor([&](int otherFd, Descriptor& other) {
    if (otherFd == fd || !SameFile(other, descriptor)) return;
    // A failing write-out stays with that descriptor for its next calls.
    int error = 0;
    SettleDescriptor(otherFd, other, &error);
  });
}

bool BufferingEnv::MayReadAhead(const Descriptor& descriptor) const {
  return readAheadBytes_ > 0 && !descriptor.forWriting && descriptor.regular;
}

bool BufferingEnv::MayWriteBehind(const Descriptor& descriptor) const {
  return writeBehind_ && descriptor.forWriting && descriptor.regular && !descriptor.cannotReserve &&
         descriptor.lost == 0;
}

// Reserves the space up to `end`, in growing steps; false when the file
// system cannot (for good, or because it is full now).
bool BufferingEnv::ReserveUpTo(int fd, Descriptor& descriptor, off_t end) {
  if (descriptor.reserved && end <= descriptor.reservedEnd) return true;
  const off_t waitingEnd = descriptor.hostOffset + static_cast<off_t>(descriptor.waiting.size());
  const off_t from = descriptor.reserved ? std::max(descriptor.reservedEnd, waitingEnd) : waitingEnd;
  const off_t length =
      end <= kReservedByBlockBytes
          ? RoundUp(end, descriptor.blockSize) - from
          : std::max(std::clamp<off_t>(descriptor.lastReservation * 2, kReservedByBlockBytes, kLargestReservation),
                     end - from);
  int error = 0;
  if (target().Fallocate(fd, from, length, &error) != 0) {
    // A full disk may have room again later; anything else will not change.
    if (error != ENOSPC && error != EDQUOT) descriptor.cannotReserve = true;
    // A failed reservation may still have taken some blocks: give them back at the end.
    if (!descriptor.cannotReserve) {
      descriptor.reserved = true;
      descriptor.reservationFailed = true;
    }
    return false;
  }
  descriptor.reserved = true;
  descriptor.reservedEnd = from + length;
  descriptor.lastReservation = length;
  return true;
}

ssize_t BufferingEnv::WriteThrough(int fd, Descriptor& descriptor, const void* bytes, size_t count, int* error) {
  const ssize_t put = target().Write(fd, bytes, count, error);
  if (put > 0) {
    descriptor.hostOffset += put;
    descriptor.writtenSinceWriteback += static_cast<uint64_t>(put);
    if (descriptor.writtenSinceWriteback >= kWritebackStepBytes) StartWritebackStep(fd, descriptor);
  }
  return put;
}

// The bytes written so far start on their way to the disk while the next
// ones are made, instead of all of them at the final fsync.
void BufferingEnv::StartWritebackStep(int fd, Descriptor& descriptor) {
  descriptor.writtenSinceWriteback = 0;
  if (!descriptor.regular || descriptor.stepsUnsupported || descriptor.writebackError != 0) return;
  int error = 0;
  if (target().StartWriteback(fd, &error) == 0) return;
  if (error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ESPIPE) {
    descriptor.stepsUnsupported = true;  // the fsync still writes everything
  } else {
    descriptor.writebackError = error;
  }
}

int BufferingEnv::TakeWritebackError(Descriptor* descriptor, int* error) {
  if (descriptor == nullptr || descriptor->writebackError == 0) return 0;
  *error = descriptor->writebackError;
  descriptor->writebackError = 0;
  return -1;
}

// Serves a read from the bytes read ahead, reading the next stretch from the
// host when they are used up; the answer is as full as a host read's.
ssize_t BufferingEnv::ReadAhead(int fd, Descriptor& descriptor, uint8_t* buffer, size_t count, int* error) {
  if (!descriptor.ahead) descriptor.ahead = std::make_unique_for_overwrite<uint8_t[]>(readAheadBytes_);
  size_t given = 0;
  while (given < count) {
    if (descriptor.aheadPosition == descriptor.aheadFill) {
      const ssize_t got = target().Read(fd, descriptor.ahead.get(), readAheadBytes_, error);
      // A failure after some bytes: they are the answer, the next read meets it.
      if (got < 0) return given > 0 ? static_cast<ssize_t>(given) : -1;
      if (got == 0) break;
      descriptor.hostOffset += got;
      descriptor.aheadPosition = 0;
      descriptor.aheadFill = static_cast<size_t>(got);
    }
    const size_t step = std::min(count - given, descriptor.aheadFill - descriptor.aheadPosition);
    std::memcpy(buffer + given, descriptor.ahead.get() + descriptor.aheadPosition, step);
    descriptor.aheadPosition += step;
    given += step;
  }
  return static_cast<ssize_t>(given);
}

// Another descriptor of the file changes it: what the others read ahead is
// stale. Their host offsets are put back only when they are used again.
void BufferingEnv::DropReadAheadOfOthers(int fd, const Descriptor& descriptor) {
  if (!descriptor.shared) return;
  ForEachDescriptor([&](int otherFd, Descriptor& other) {
    if (otherFd != fd && SameFile(other, descriptor)) other.aheadStale = other.aheadFill > 0;
  });
}

int BufferingEnv::WriteOut(int fd, Descriptor& descriptor, int* error) {
  if (descriptor.lost != 0) return Failed(error, descriptor.lost);
  size_t done = 0;
  while (done < descriptor.waiting.size()) {
    const ssize_t put = WriteThrough(fd, descriptor, descriptor.waiting.data() + done,
                                     descriptor.waiting.size() - done, error);
    if (put <= 0) {
      // Bytes already answered as written are lost: the descriptor fails
      // from now on, its close included, so the loss cannot pass unseen.
      if (put == 0) *error = ENOSPC;
      descriptor.waiting.clear();
      descriptor.lost = *error;
      return -1;
    }
    done += static_cast<size_t>(put);
  }
  descriptor.waiting.clear();
  return 0;
}

// Cutting the file at its own size frees the reserved blocks past its end.
// Housekeeping only: when it fails the blocks stay reserved, and nothing
// the program sees changes, so it is no failure of the call.
void BufferingEnv::GiveBackReservation(int fd, Descriptor& descriptor) {
  if (!descriptor.reserved) return;
  const off_t reservedEnd = descriptor.reservedEnd;
  const bool failedOnce = descriptor.reservationFailed;
  descriptor.reserved = false;
  descriptor.reservationFailed = false;
  descriptor.reservedEnd = 0;
  descriptor.lastReservation = 0;
  struct stat info;
  int error = 0;
  if (target().Fstat(fd, &info, &error) != 0) return;
  // No whole block reserved past the end (a small file): nothing to give back.
  if (!failedOnce && reservedEnd <= RoundUp(info.st_size, descriptor.blockSize)) return;
  target().Ftruncate(fd, info.st_size, &error);
}

int BufferingEnv::SettleDescriptor(int fd, Descriptor& descriptor, int* error) {
  if (WriteOut(fd, descriptor, error) != 0) return -1;
  GiveBackReservation(fd, descriptor);
  return 0;
}

int BufferingEnv::Settle(int fd, int* error) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return 0;
  SettleOthers(fd, *descriptor);
  return SettleDescriptor(fd, *descriptor, error);
}

int BufferingEnv::LostWrites(int fd) {
  Descriptor* descriptor = Find(fd);
  int error = 0;
  return descriptor == nullptr || WriteOut(fd, *descriptor, &error) == 0 ? 0 : error;
}

void BufferingEnv::SettleAll() {
  ForEachDescriptor([&](int fd, Descriptor& descriptor) {
    int error = 0;
    SettleDescriptor(fd, descriptor, &error);
  });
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
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return target().Read(fd, buffer, count, error);
  if (descriptor->lost != 0) return Failed(error, descriptor->lost);
  IdentifyFirst(fd, *descriptor);
  if (MayReadAhead(*descriptor)) {
    SettleOthers(fd, *descriptor);
    if (descriptor->aheadStale) {
      const auto unread = static_cast<off_t>(descriptor->aheadFill - descriptor->aheadPosition);
      if (unread > 0 && target().Lseek(fd, -unread, SEEK_CUR, error) < 0) return -1;
      descriptor->hostOffset -= unread;
      descriptor->aheadPosition = descriptor->aheadFill = 0;
      descriptor->aheadStale = false;
    }
    return ReadAhead(fd, *descriptor, static_cast<uint8_t*>(buffer), count, error);
  }
  // A read sees what was written before it.
  if (Settle(fd, error) != 0) return -1;
  const ssize_t got = target().Read(fd, buffer, count, error);
  if (got > 0) descriptor->hostOffset += got;
  return got;
}

ssize_t BufferingEnv::Write(int fd, const void* bytes, size_t count, int* error) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return target().Write(fd, bytes, count, error);
  if (descriptor->lost != 0) return Failed(error, descriptor->lost);
  IdentifyFirst(fd, *descriptor);
  SettleOthers(fd, *descriptor);
  DropReadAheadOfOthers(fd, *descriptor);
  if (MayWriteBehind(*descriptor) && count > 0) {
    if (descriptor->waiting.size() + count > kWriteBehindBytes && WriteOut(fd, *descriptor, error) != 0) return -1;
    const off_t end = descriptor->hostOffset + static_cast<off_t>(descriptor->waiting.size() + count);
    if (ReserveUpTo(fd, *descriptor, end)) {
      const auto* from = static_cast<const uint8_t*>(bytes);
      descriptor->waiting.insert(descriptor->waiting.end(), from, from + count);
      return static_cast<ssize_t>(count);
    }
  }
  // Written through, after the bytes that came before it.
  if (WriteOut(fd, *descriptor, error) != 0) return -1;
  return WriteThrough(fd, *descriptor, bytes, count, error);
}

int BufferingEnv::SettleAndForget(int fd, int* error) {
  const bool settled = Settle(fd, error) == 0 && TakeWritebackError(Find(fd), error) == 0;
  Forget(fd);
  return settled ? 0 : -1;
}

int BufferingEnv::Close(int fd, int* error) {
  int settleError = 0;
  const bool settled = SettleAndForget(fd, &settleError) == 0;
  const int closed = target().Close(fd, error);
  if (!settled) return Failed(error, settleError);
  return closed;
}

int BufferingEnv::CloseInBackground(int fd, int* error) {
  int settleError = 0;
  const bool settled = SettleAndForget(fd, &settleError) == 0;
  const int closed = target().CloseInBackground(fd, error);
  if (!settled) return Failed(error, settleError);
  return closed;
}

int BufferingEnv::Fstat(int fd, struct stat* info, int* error) {
  if (Settle(fd, error) != 0) return -1;
  if (target().Fstat(fd, info, error) != 0) return -1;
  Descriptor* descriptor = Find(fd);
  if (descriptor != nullptr && !descriptor->identified) Identify(fd, *descriptor, *info);
  return 0;
}

off_t BufferingEnv::Lseek(int fd, off_t offset, int whence, int* error) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return target().Lseek(fd, offset, whence, error);
  if (descriptor->lost != 0) return Failed(error, descriptor->lost);
  SettleOthers(fd, *descriptor);
  if (descriptor->aheadFill > 0) {
    // The reader stands before the host offset by the bytes not handed out.
    const auto unread = static_cast<off_t>(descriptor->aheadFill - descriptor->aheadPosition);
    const off_t windowStart = descriptor->hostOffset - static_cast<off_t>(descriptor->aheadFill);
    const off_t reader = descriptor->hostOffset - unread;
    const off_t wanted = whence == SEEK_SET ? offset : reader + offset;
    if (!descriptor->aheadStale && whence != SEEK_END && wanted >= windowStart && wanted <= descriptor->hostOffset) {
      descriptor->aheadPosition = static_cast<size_t>(wanted - windowStart);
      return wanted;
    }
    const off_t moved = target().Lseek(fd, whence == SEEK_CUR ? offset - unread : offset, whence, error);
    if (moved < 0) return -1;
    descriptor->hostOffset = moved;
    descriptor->aheadPosition = descriptor->aheadFill = 0;
    descriptor->aheadStale = false;
    return moved;
  }
  if (SettleDescriptor(fd, *descriptor, error) != 0) return -1;
  const off_t moved = target().Lseek(fd, offset, whence, error);
  if (moved >= 0) descriptor->hostOffset = moved;
  return moved;
}

int BufferingEnv::Ftruncate(int fd, off_t length, int* error) {
  if (Settle(fd, error) != 0) return -1;
  if (const Descriptor* descriptor = Find(fd)) DropReadAheadOfOthers(fd, *descriptor);
  return target().Ftruncate(fd, length, error);
}

int BufferingEnv::Fsync(int fd, int* error) {
  if (Settle(fd, error) != 0 || TakeWritebackError(Find(fd), error) != 0) return -1;
  return target().Fsync(fd, error);
}

int BufferingEnv::Futimens(int fd, const struct timespec times[2], int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Futimens(fd, times, error);
}

int BufferingEnv::Fchmod(int fd, mode_t mode, int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Fchmod(fd, mode, error);
}

int BufferingEnv::Fchown(int fd, uid_t owner, gid_t group, int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Fchown(fd, owner, group, error);
}

int BufferingEnv::Flock(int fd, int operation, int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Flock(fd, operation, error);
}

int BufferingEnv::StartWriteback(int fd, int* error) {
  if (Settle(fd, error) != 0 || TakeWritebackError(Find(fd), error) != 0) return -1;
  if (Descriptor* descriptor = Find(fd)) descriptor->writtenSinceWriteback = 0;
  return target().StartWriteback(fd, error);
}

int BufferingEnv::Fallocate(int fd, off_t offset, off_t length, int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Fallocate(fd, offset, length, error);
}

int BufferingEnv::Fcntl(int fd, int command, int argument, int* error) {
  return Settle(fd, error) != 0 ? -1 : target().Fcntl(fd, command, argument, error);
}

}  // namespace platform
