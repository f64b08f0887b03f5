#include "tests/reliability/without_disk_sync.h"

namespace reliability {

int WithoutDiskSync::Fsync(int fd, int* error) {
  struct stat info;
  return target().Fstat(fd, &info, error);  // a bad descriptor still fails
}

}  // namespace reliability
