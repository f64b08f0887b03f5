#include "platform/dos/buffered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos/state_check.h"

namespace platform {
namespace {

// The sizes below were chosen by measurement (bench/run --pressure builds
// the program with others given on the command line of the compiler).
// Waiting bytes are written out in host writes of this size: 64 KiB costs
// more calls, 1 MiB gains nothing.
#ifndef DRAVELT_WRITE_OUT_KIB
#define DRAVELT_WRITE_OUT_KIB 256
#endif
constexpr size_t kWriteBehindBytes = size_t{DRAVELT_WRITE_OUT_KIB} * 1024;
// Up to this size a file's space is reserved a block at a time as it is
// needed, so none is left past its end: giving reserved blocks back costs a
// cut of the file, and where the disk discards freed blocks, a wait for it.
// From there on reservations double up to the largest, so a big file costs
// few of them. Where the file system is memory (tmpfs), a reservation takes
// its pages and the allocator zero-fills them at once: kept as small as a
// few write-outs, they are still in the processor's cache when the bytes
// are copied over them, instead of being filled from memory a second time.
constexpr off_t kReservedByBlockBytes = 64 * 1024;
#ifndef DRAVELT_LARGEST_RESERVATION_KIB
#define DRAVELT_LARGEST_RESERVATION_KIB 1024
#endif
constexpr off_t kLargestReservation = off_t{DRAVELT_LARGEST_RESERVATION_KIB} * 1024;

off_t RoundUp(off_t value, off_t unit) { return (value + unit - 1) / unit * unit; }

int Failed(int* error, int errorNumber) {
  *error = errorNumber;
  return -1;
}

}  // namespace

// Notes what a read and a write may take at once when a member that may
// change the file's state is left, on every way out (a failure, a lack of
// memory).
class BufferedFile::NotesWhatGoesAtOnce {
 public:
  explicit NotesWhatGoesAtOnce(BufferedFile& file) : file_(file) {}
  ~NotesWhatGoesAtOnce() { file_.NoteWhatGoesAtOnce(); }
  NotesWhatGoesAtOnce(const NotesWhatGoesAtOnce&) = delete;
  NotesWhatGoesAtOnce& operator=(const NotesWhatGoesAtOnce&) = delete;

 private:
  BufferedFile& file_;
};

BufferedFile::BufferedFile(FileSystemEnv& host, dos::Descriptor descriptor, const FileShape& shape,
                           const BufferingSizes& sizes, off_t offset)
    : host_(&host), descriptor_(std::move(descriptor)), shape_(shape), sizes_(sizes), hostOffset_(offset) {
  if (shape_.blockSize <= 0) shape_.blockSize = 4096;
}

BufferedFile::BufferedFile(dos::Descriptor descriptor, const FileShape& shape)
    : descriptor_(std::move(descriptor)), shape_(shape), sizes_(InstalledBuffering()) {
  if (shape_.blockSize <= 0) shape_.blockSize = 4096;
}

BufferedFile::BufferedFile(dos::Descriptor descriptor)
    : descriptor_(std::move(descriptor)), sizes_(InstalledBuffering()) {}

BufferedFile::~BufferedFile() { Reset(); }

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  host_ = other.host_;
  descriptor_ = std::move(other.descriptor_);
  shape_ = other.shape_;
  sizes_ = other.sizes_;
  hostOffset_ = other.hostOffset_;
  ahead_ = std::move(other.ahead_);
  aheadPosition_ = std::exchange(other.aheadPosition_, 0);
  aheadFill_ = std::exchange(other.aheadFill_, 0);
  aheadStale_ = std::exchange(other.aheadStale_, false);
  aheadAtOnceEnd_ = std::exchange(other.aheadAtOnceEnd_, 0);
  behind_ = std::move(other.behind_);
  behindCapacity_ = std::exchange(other.behindCapacity_, 0);
  waitingBytes_ = std::exchange(other.waitingBytes_, 0);
  behindAtOnceEnd_ = std::exchange(other.behindAtOnceEnd_, 0);
  cannotReserve_ = other.cannotReserve_;
  reserved_ = std::exchange(other.reserved_, false);
  reservationFailed_ = std::exchange(other.reservationFailed_, false);
  reservedEnd_ = other.reservedEnd_;
  lastReservation_ = other.lastReservation_;
  lost_ = std::exchange(other.lost_, 0);
  hostChanges_ = std::exchange(other.hostChanges_, 0);
  writtenSinceWriteback_ = std::exchange(other.writtenSinceWriteback_, 0);
  stepsUnsupported_ = other.stepsUnsupported_;
  writebackError_ = std::exchange(other.writebackError_, 0);
  return *this;
}

void BufferedFile::TakeShape(const FileShape& shape) {
  const NotesWhatGoesAtOnce noted(*this);
  shape_ = shape;
  if (shape_.blockSize <= 0) shape_.blockSize = 4096;
}

void BufferedFile::Reset() {
  if (!descriptor_.IsOpen()) return;
  int error = 0;
  Close(&error);
}

size_t BufferedFile::AheadAtOnceEnd() const {
  return MayReadAhead() && lost_ == 0 && !aheadStale_ ? aheadFill_ : aheadPosition_;
}

// What the long way of a write would take into the buffer with no host
// call: a write that needs no write-out first and ends inside the space
// reserved (a failed reservation leaves the last one's end).
size_t BufferedFile::BehindAtOnceEnd() const {
  if (!MayWriteBehind() || !reserved_ || waitingBytes_ >= kWriteBehindBytes) return waitingBytes_;
  const off_t waitingEnd = hostOffset_ + static_cast<off_t>(waitingBytes_);
  if (reservedEnd_ <= waitingEnd) return waitingBytes_;
  return std::min({behindCapacity_, kWriteBehindBytes, waitingBytes_ + static_cast<size_t>(reservedEnd_ - waitingEnd)});
}

void BufferedFile::NoteWhatGoesAtOnce() {
  aheadAtOnceEnd_ = AheadAtOnceEnd();
  behindAtOnceEnd_ = BehindAtOnceEnd();
}

// The buffer grows by doubling up to a write-out's size, or to a single
// write that is larger; what waits in it is kept (and stays as it was where
// memory runs out).
void BufferedFile::MakeRoomFor(size_t bytes) {
  if (bytes <= behindCapacity_) return;
  const size_t capacity = std::max(bytes, std::min(behindCapacity_ * 2, kWriteBehindBytes));
  auto larger = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (waitingBytes_ > 0) std::memcpy(larger.get(), behind_.get(), waitingBytes_);
  behind_ = std::move(larger);
  behindCapacity_ = capacity;
}

bool BufferedFile::MayReadAhead() const { return sizes_.readAheadBytes > 0 && !shape_.forWriting && shape_.regular; }

bool BufferedFile::MayWriteBehind() const {
  return sizes_.writeBehind && shape_.forWriting && shape_.regular && !cannotReserve_ && lost_ == 0;
}

// Reserves the space up to `end`, in growing steps; false when the file
// system cannot (for good, or because it is full now).
bool BufferedFile::ReserveUpTo(off_t end) {
  if (reserved_ && end <= reservedEnd_) return true;
  const off_t waitingEnd = hostOffset_ + static_cast<off_t>(waitingBytes_);
  const off_t from = reserved_ ? std::max(reservedEnd_, waitingEnd) : waitingEnd;
  const off_t length =
      end <= kReservedByBlockBytes
          ? RoundUp(end, shape_.blockSize) - from
          : std::max(std::clamp<off_t>(lastReservation_ * 2, kReservedByBlockBytes, kLargestReservation), end - from);
  int error = 0;
  ++hostChanges_;
  if (Host().Fallocate(Fd(), from, length, &error) != 0) {
    // A full disk may have room again later; anything else will not change.
    if (error != ENOSPC && error != EDQUOT) cannotReserve_ = true;
    // A failed reservation may still have taken some blocks: give them back at the end.
    if (!cannotReserve_) {
      reserved_ = true;
      reservationFailed_ = true;
    }
    return false;
  }
  reserved_ = true;
  reservedEnd_ = from + length;
  lastReservation_ = length;
  return true;
}

ssize_t BufferedFile::WriteThrough(const void* bytes, size_t count, int* error) {
  ++hostChanges_;
  const ssize_t put = Host().Write(Fd(), bytes, count, error);
  if (put > 0) {
    hostOffset_ += put;
    writtenSinceWriteback_ += static_cast<uint64_t>(put);
    if (writtenSinceWriteback_ >= kWritebackStepBytes && sizes_.writebackSteps) StartWritebackStep();
  }
  return put;
}

// The bytes written so far start on their way to the disk while the next
// ones are made, instead of all of them at the final sync.
void BufferedFile::StartWritebackStep() {
  writtenSinceWriteback_ = 0;
  if (!shape_.regular || stepsUnsupported_ || writebackError_ != 0) return;
  int error = 0;
  if (Host().StartWriteback(Fd(), &error) == 0) return;
  if (error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ESPIPE) {
    stepsUnsupported_ = true;  // the sync still writes everything
  } else {
    writebackError_ = error;
  }
}

int BufferedFile::TakeWritebackError(int* error) {
  if (writebackError_ == 0) return 0;
  return Failed(error, std::exchange(writebackError_, 0));
}

// Serves a read from the bytes read ahead, reading the next stretch from the
// host when they are used up; the answer is as full as a host read's.
ssize_t BufferedFile::ReadAhead(uint8_t* buffer, size_t count, int* error) {
  if (!ahead_) ahead_ = std::make_unique_for_overwrite<uint8_t[]>(sizes_.readAheadBytes);
  size_t given = 0;
  while (given < count) {
    if (aheadPosition_ == aheadFill_) {
      const ssize_t got = Host().Read(Fd(), ahead_.get(), sizes_.readAheadBytes, error);
      // A failure after some bytes: they are the answer, the next read meets it.
      if (got < 0) return given > 0 ? static_cast<ssize_t>(given) : -1;
      if (got == 0) break;
      hostOffset_ += got;
      aheadPosition_ = 0;
      aheadFill_ = static_cast<size_t>(got);
    }
    const size_t step = std::min(count - given, aheadFill_ - aheadPosition_);
    std::memcpy(buffer + given, ahead_.get() + aheadPosition_, step);
    aheadPosition_ += step;
    given += step;
  }
  return static_cast<ssize_t>(given);
}

int BufferedFile::DropStaleReadAhead(int* error) {
  const auto unread = static_cast<off_t>(aheadFill_ - aheadPosition_);
  if (unread > 0 && Host().Lseek(Fd(), -unread, SEEK_CUR, error) < 0) return -1;
  hostOffset_ -= unread;
  aheadPosition_ = aheadFill_ = 0;
  aheadStale_ = false;
  return 0;
}

int BufferedFile::WriteOut(int* error) {
  if (lost_ != 0) return Failed(error, lost_);
  size_t done = 0;
  while (done < waitingBytes_) {
    const ssize_t put = WriteThrough(behind_.get() + done, waitingBytes_ - done, error);
    if (put <= 0) {
      // Bytes already answered as written are lost: the file fails from now
      // on, its close included, so the loss cannot pass unseen.
      if (put == 0) *error = ENOSPC;
      waitingBytes_ = 0;
      lost_ = *error;
      return -1;
    }
    done += static_cast<size_t>(put);
  }
  waitingBytes_ = 0;
  return 0;
}

// Cutting the file at its own size frees the reserved blocks past its end.
// Housekeeping only: when it fails the blocks stay reserved, and nothing
// the program sees changes, so it is no failure of the call.
void BufferedFile::GiveBackReservation() {
  if (!reserved_) return;
  const off_t reservedEnd = std::exchange(reservedEnd_, 0);
  const bool failedOnce = std::exchange(reservationFailed_, false);
  reserved_ = false;
  lastReservation_ = 0;
  struct stat info;
  int error = 0;
  if (Host().Fstat(Fd(), &info, &error) != 0) return;
  // No whole block reserved past the end (a small file): nothing to give back.
  if (!failedOnce && reservedEnd <= RoundUp(info.st_size, shape_.blockSize)) return;
  ++hostChanges_;
  Host().Ftruncate(Fd(), info.st_size, &error);
}

int BufferedFile::Settle(int* error) {
  const NotesWhatGoesAtOnce noted(*this);
  if (WriteOut(error) != 0) return -1;
  GiveBackReservation();
  return 0;
}

int BufferedFile::WrittenOut() {
  const NotesWhatGoesAtOnce noted(*this);
  int error = 0;
  return WriteOut(&error) == 0 ? 0 : error;
}

void BufferedFile::ReadAheadIsStale() {
  const NotesWhatGoesAtOnce noted(*this);
  aheadStale_ = aheadFill_ > 0;
}

void BufferedFile::DropWaiting() {
  const NotesWhatGoesAtOnce noted(*this);
  waitingBytes_ = 0;
}

int BufferedFile::Release() {
  const NotesWhatGoesAtOnce noted(*this);
  waitingBytes_ = 0;
  reserved_ = false;
  return descriptor_.Release();
}

ssize_t BufferedFile::ReadStepwise(void* buffer, size_t count, int* error) {
  DRAVELT_CHECK_STATE(aheadAtOnceEnd_ == AheadAtOnceEnd(), "what a read takes at once is what the window holds");
  const NotesWhatGoesAtOnce noted(*this);
  if (lost_ != 0) return Failed(error, lost_);
  if (MayReadAhead()) {
    if (aheadStale_ && DropStaleReadAhead(error) != 0) return -1;
    return ReadAhead(static_cast<uint8_t*>(buffer), count, error);
  }
  // A read sees what was written before it.
  if (Settle(error) != 0) return -1;
  const ssize_t got = Host().Read(Fd(), buffer, count, error);
  if (got > 0) hostOffset_ += got;
  return got;
}

ssize_t BufferedFile::WriteStepwise(const void* bytes, size_t count, int* error) {
  DRAVELT_CHECK_STATE(behindAtOnceEnd_ == BehindAtOnceEnd(), "what a write takes at once is the room the buffer has");
  const NotesWhatGoesAtOnce noted(*this);
  if (lost_ != 0) return Failed(error, lost_);
  if (MayWriteBehind() && count > 0) {
    if (waitingBytes_ + count > kWriteBehindBytes && WriteOut(error) != 0) return -1;
    const off_t end = hostOffset_ + static_cast<off_t>(waitingBytes_ + count);
    if (ReserveUpTo(end)) {
      MakeRoomFor(waitingBytes_ + count);
      std::memcpy(behind_.get() + waitingBytes_, bytes, count);
      waitingBytes_ += count;
      return static_cast<ssize_t>(count);
    }
  }
  // Written through, after the bytes that came before it.
  if (WriteOut(error) != 0) return -1;
  return WriteThrough(bytes, count, error);
}

off_t BufferedFile::Seek(off_t offset, int whence, int* error) {
  const NotesWhatGoesAtOnce noted(*this);
  if (lost_ != 0) return Failed(error, lost_);
  if (aheadFill_ > 0) {
    // The reader stands before the host offset by the bytes not handed out.
    const auto unread = static_cast<off_t>(aheadFill_ - aheadPosition_);
    const off_t windowStart = hostOffset_ - static_cast<off_t>(aheadFill_);
    const off_t reader = hostOffset_ - unread;
    const off_t wanted = whence == SEEK_SET ? offset : reader + offset;
    if (!aheadStale_ && whence != SEEK_END && wanted >= windowStart && wanted <= hostOffset_) {
      aheadPosition_ = static_cast<size_t>(wanted - windowStart);
      return wanted;
    }
    const off_t moved = Host().Lseek(Fd(), whence == SEEK_CUR ? offset - unread : offset, whence, error);
    if (moved < 0) return -1;
    hostOffset_ = moved;
    aheadPosition_ = aheadFill_ = 0;
    aheadStale_ = false;
    return moved;
  }
  if (Settle(error) != 0) return -1;
  const off_t moved = Host().Lseek(Fd(), offset, whence, error);
  if (moved >= 0) hostOffset_ = moved;
  return moved;
}

int BufferedFile::Stat(struct stat* info, int* error) {
  const NotesWhatGoesAtOnce noted(*this);
  return Settle(error) != 0 ? -1 : Host().Fstat(Fd(), info, error);
}

int BufferedFile::Truncate(off_t length, int* error) {
  const NotesWhatGoesAtOnce noted(*this);
  if (Settle(error) != 0) return -1;
  ++hostChanges_;
  return Host().Ftruncate(Fd(), length, error);
}

int BufferedFile::HostStat(struct stat* info, int* error) {
  if (lost_ != 0) return Failed(error, lost_);
  return Host().Fstat(Fd(), info, error);
}

int BufferedFile::Sync(int* error) {
  const NotesWhatGoesAtOnce noted(*this);
  if (Settle(error) != 0 || TakeWritebackError(error) != 0) return -1;
  return Host().Fsync(Fd(), error);
}

int BufferedFile::StartWriteback(int* error) {
  const NotesWhatGoesAtOnce noted(*this);
  if (Settle(error) != 0 || TakeWritebackError(error) != 0) return -1;
  writtenSinceWriteback_ = 0;
  return Host().StartWriteback(Fd(), error);
}

int BufferedFile::SettleForClose(int* error) {
  return Settle(error) == 0 && TakeWritebackError(error) == 0 ? 0 : -1;
}

int BufferedFile::Close(int* error) {
  const NotesWhatGoesAtOnce noted(*this);
  int settleError = 0;
  const bool settled = SettleForClose(&settleError) == 0;
  const int closed = Host().Close(descriptor_.Release(), error);
  if (!settled) return Failed(error, settleError);
  return closed;
}

int BufferedFile::CloseInBackground(int* error) {
  const NotesWhatGoesAtOnce noted(*this);
  int settleError = 0;
  const bool settled = SettleForClose(&settleError) == 0;
  const int closed = Host().CloseInBackground(descriptor_.Release(), error);
  if (!settled) return Failed(error, settleError);
  return closed;
}

}  // namespace platform
