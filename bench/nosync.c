/* Preloaded into a benchmark run to measure what its waits for the disk
 * cost: fsync, fdatasync and sync_file_range return at once without
 * committing anything. Only for measuring; never for a run whose files
 * matter. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}

int sync_file_range(int fd, off_t offset, off_t count, unsigned int flags) {
  (void)fd;
  (void)offset;
  (void)count;
  (void)flags;
  return 0;
}
