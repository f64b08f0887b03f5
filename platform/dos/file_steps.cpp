#include "platform/dos/file_steps.h"

#include <unistd.h>

#include "platform/dos/host_fs.h"

namespace platform::dos {

Outcome CutWhereItStands(int fd) {
  int error = 0;
  const off_t position = Env().Lseek(fd, 0, SEEK_CUR, &error);
  if (position < 0 || Env().Ftruncate(fd, position, &error) != 0) {
    if (const int lost = LostWritesOn(fd); lost != 0) return Outcome::Lost(lost);
    return Outcome::Host(error, errors::Operation::Write);
  }
  return Outcome::Success();
}

int LostWritesOn(int fd) { return LostBufferedWrites(fd); }

}  // namespace platform::dos
