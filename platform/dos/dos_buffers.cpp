#include "platform/dos/dos_buffers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/host_fs.h"

namespace platform::dos::buffers {
namespace {

using handles::HandleRecord;

// Waiting bytes are written out in host writes of this size.
constexpr size_t kWriteBehindBytes = 256 * 1024;
// Reservations start small (most listings are small) and double up to the
// largest, so a big file costs few reservations.
constexpr off_t kFirstReservation = 64 * 1024;
constexpr off_t kLargestReservation = 8 * 1024 * 1024;

bool MayWriteBehind(const HandleRecord& record) {
  return !record.readOnly && !record.characterDevice && !record.shared && !record.writeBehind.cannotReserve &&
         record.writeBehind.failedWriteOut == 0 && Env().OffersWriteBehind();
}

// Reserves the space up to `end`, in growing steps; false when the file
// system cannot (for good, or because it is full now).
bool ReserveUpTo(HandleRecord& record, off_t end) {
  handles::WriteBehind& pending = record.writeBehind;
  if (pending.reserved && end <= pending.reservedEnd) return true;
  const off_t waitingEnd = pending.hostOffset + static_cast<off_t>(pending.bytes.size());
  const off_t from = pending.reserved ? std::max(pending.reservedEnd, waitingEnd) : waitingEnd;
  const off_t step = std::clamp<off_t>(pending.lastReservation * 2, kFirstReservation, kLargestReservation);
  const off_t length = std::max(step, end - from);
  int error = 0;
  if (Env().Fallocate(record.fd, from, length, &error) != 0) {
    // A full disk may have room again later; anything else will not change.
    if (error != ENOSPC && error != EDQUOT) pending.cannotReserve = true;
    // A failed reservation may still have taken some blocks: give them back at the end.
    if (!pending.cannotReserve) pending.reserved = true;
    return false;
  }
  pending.reserved = true;
  pending.reservedEnd = from + length;
  pending.lastReservation = length;
  return true;
}

ssize_t WriteThrough(HandleRecord& record, const void* bytes, size_t count, int* error) {
  const ssize_t put = Env().Write(record.fd, bytes, count, error);
  if (put > 0) record.writeBehind.hostOffset += put;
  return put;
}

// Serves a read from the read-ahead bytes, reading the next stretch from the
// host when they are used up; the answer is as full as a host read's.
ssize_t ReadAhead(HandleRecord& record, uint8_t* buffer, size_t count, int* error) {
  handles::ReadAhead& ahead = record.readAhead;
  if (!ahead.bytes) ahead.bytes = std::make_unique_for_overwrite<uint8_t[]>(ahead.size);
  size_t given = 0;
  while (given < count) {
    if (ahead.position == ahead.fill) {
      const ssize_t got = Env().Read(record.fd, ahead.bytes.get(), ahead.size, error);
      // A failure after some bytes: they are the answer, the next request meets it.
      if (got < 0) return given > 0 ? static_cast<ssize_t>(given) : -1;
      if (got == 0) break;
      ahead.position = 0;
      ahead.fill = static_cast<size_t>(got);
    }
    const size_t step = std::min(count - given, ahead.fill - ahead.position);
    std::memcpy(buffer + given, ahead.bytes.get() + ahead.position, step);
    ahead.position += step;
    given += step;
  }
  return static_cast<ssize_t>(given);
}

// Puts the host's file offset back where the reader stands and forgets the
// bytes read ahead.
void DropReadAhead(HandleRecord& record) {
  handles::ReadAhead& ahead = record.readAhead;
  const auto unread = static_cast<off_t>(ahead.fill - ahead.position);
  int error = 0;
  if (unread > 0) Env().Lseek(record.fd, -unread, SEEK_CUR, &error);
  ahead = {};
}

}  // namespace

ssize_t Read(HandleRecord& record, void* buffer, size_t count, int* error) {
  if (record.readAhead.size > 0 && !record.shared) {
    return ReadAhead(record, static_cast<uint8_t*>(buffer), count, error);
  }
  // A read sees what was written before it.
  if (Flush(record, error) != 0) return -1;
  const ssize_t got = Env().Read(record.fd, buffer, count, error);
  if (got > 0) record.writeBehind.hostOffset += got;
  return got;
}

ssize_t Write(HandleRecord& record, const void* bytes, size_t count, int* error) {
  handles::WriteBehind& pending = record.writeBehind;
  if (MayWriteBehind(record)) {
    if (pending.bytes.size() + count > kWriteBehindBytes && Flush(record, error) != 0) return -1;
    const off_t end = pending.hostOffset + static_cast<off_t>(pending.bytes.size() + count);
    if (ReserveUpTo(record, end)) {
      const auto* from = static_cast<const uint8_t*>(bytes);
      pending.bytes.insert(pending.bytes.end(), from, from + count);
      return static_cast<ssize_t>(count);
    }
  }
  // Written through, after the bytes that came before it.
  if (Flush(record, error) != 0) return -1;
  return WriteThrough(record, bytes, count, error);
}

int Flush(HandleRecord& record, int* error) {
  handles::WriteBehind& pending = record.writeBehind;
  if (pending.failedWriteOut != 0) {
    *error = pending.failedWriteOut;
    return -1;
  }
  size_t done = 0;
  while (done < pending.bytes.size()) {
    const ssize_t put = WriteThrough(record, pending.bytes.data() + done, pending.bytes.size() - done, error);
    if (put <= 0) {
      // Bytes already answered as written are lost: the handle fails from
      // now on, its close included, so the loss cannot pass unseen (a copy
      // that does not look at the stamp's answer still sees the close's).
      if (put == 0) *error = ENOSPC;
      pending.bytes.clear();
      pending.failedWriteOut = *error;
      return -1;
    }
    done += static_cast<size_t>(put);
  }
  pending.bytes.clear();
  return 0;
}

int Settle(HandleRecord& record, int* error) {
  const int flushed = Flush(record, error);
  handles::WriteBehind& pending = record.writeBehind;
  if (!pending.reserved) return flushed;
  pending.reserved = false;
  pending.reservedEnd = 0;
  pending.lastReservation = 0;
  // Cutting the file at its own size frees the reserved blocks past its end.
  // Housekeeping only: when it fails the blocks stay reserved, and nothing
  // the program sees changes, so it is no failure of the request.
  struct stat info;
  int releaseError = 0;
  if (Env().Fstat(record.fd, &info, &releaseError) == 0) Env().Ftruncate(record.fd, info.st_size, &releaseError);
  return flushed;
}

void StopBufferingFile(uint64_t device, uint64_t inode) {
  for (uint16_t handle : handles::OpenHandles()) {
    HandleRecord* record = handles::Find(handle);
    if (record->device != device || record->inode != inode || record->shared) continue;
    int error = 0;
    Settle(*record, &error);  // a failure stays with the handle for its next requests
    DropReadAhead(*record);
    record->shared = true;
  }
}

}  // namespace platform::dos::buffers
