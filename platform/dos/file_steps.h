// The host steps every kind of open file writes with: one write, a cut where
// the file stands, and the look at writes lost on their way to the file.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/dos/file_outcome.h"
#include "platform/dos/host_fs.h"

namespace platform::dos {

// One host write of `count` (not 0) bytes: a short count, as on a full disk,
// is the outcome and not a failure. *put is what the host answered (fewer
// than `count`: bytes were lost; below 0: nothing went down). Inline: every
// block the rewrite's loop writes out is one.
inline Outcome WriteOnce(int fd, const void* bytes, uint16_t count, ssize_t* put) {
  int error = 0;
  *put = Env().Write(fd, bytes, count, &error);
  if (*put >= 0) return Outcome::Success(static_cast<uint16_t>(*put));
  const errors::Outcome outcome = errors::Classify(error, errors::Operation::Write);
  if (outcome.kind == errors::Outcome::Kind::ShortWrite) return Outcome::Success(0);
  return Outcome::Host(error, errors::Operation::Write);
}

// Cuts the file at its current position (a write of no bytes). A cut that
// fails is told as the loss of earlier writes where the caches beneath lost
// some, else as the failed write it is.
Outcome CutWhereItStands(int fd);

// The errno of a write-out of earlier, buffered writes on `fd` that lost
// bytes (0: none lost): the buffering beneath answers a later call on it
// with that failure, which is then told as the failed write it is.
int LostWritesOn(int fd);

}  // namespace platform::dos
