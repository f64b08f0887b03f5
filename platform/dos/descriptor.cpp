#include "platform/dos/descriptor.h"

#include "platform/dos/host_fs.h"

namespace platform::dos {

// The new number is stored first; the old is closed only while an Env is installed.
void Descriptor::Reset(int fd) {
  const int held = std::exchange(fd_, fd);
  if (held < 0 || !EnvInstalled()) return;
  int error = 0;
  Env().Close(held, &error);
}

}  // namespace platform::dos
