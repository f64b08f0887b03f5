// The host steps every kind of open file writes with: one write and a cut
// where the file stands, through the file's buffer.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/dos/buffered_file.h"
#include "platform/dos/file_outcome.h"

namespace platform::dos {

// One write of `count` (not 0) bytes: a short count, as on a full disk, is
// the outcome and not a failure. *put is what the file answered (fewer than
// `count`: bytes were lost; below 0: nothing went down). Inline: every
// block the rewrite's loop writes out is one.
inline Outcome WriteOnce(BufferedFile& file, const void* bytes, uint16_t count, ssize_t* put) {
  int error = 0;
  *put = file.Write(bytes, count, &error);
  if (*put >= 0) return Outcome::Success(static_cast<uint16_t>(*put));
  const errors::Outcome outcome = errors::Classify(error, errors::Operation::Write);
  if (outcome.kind == errors::Outcome::Kind::ShortWrite) return Outcome::Success(0);
  return Outcome::Host(error, errors::Operation::Write);
}

// Cuts the file at its current position (a write of no bytes). A cut that
// fails because earlier writes were lost in the file's buffer is told as
// that loss, else as the failed write it is.
Outcome CutWhereItStands(BufferedFile& file);

}  // namespace platform::dos
