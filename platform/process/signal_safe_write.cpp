/*
 * Each pass moves past the bytes the last write took, so a short write resumes there; a zero
 * result ends the loop too.
 */
#include "platform/process/signal_safe_write.h"

#include <unistd.h>

#include <cerrno>

namespace platform::process {

void WriteAllOrGiveUp(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace platform::process
