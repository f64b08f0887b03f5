/*
 * Truncates a buffered file at its own current offset.
 */
#include "platform/dos/file_steps.h"

#include <unistd.h>

namespace platform::dos {

Outcome CutWhereItStands(BufferedFile& file) {
  int error = 0;
  const off_t position = file.Seek(0, SEEK_CUR, &error);
  // A failed seek skips the cut, leaving its own errno in `error`.
  if (position < 0 || file.Truncate(position, &error) != 0) {
    if (file.LostWrites()) return Outcome::Lost(error);
    return Outcome::Host(error, errors::Operation::Write);
  }
  return Outcome::Success();
}

}  // namespace platform::dos
