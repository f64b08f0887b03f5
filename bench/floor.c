/* The floor of the benchmark: the least work that leaves a durable backup
 * and a durable cleaned listing, with no filtering, no display and no
 * commit by rename.
 *
 *   floor LISTING CLEANED BACKUP OUTPUT
 *
 * copies LISTING to the new file BACKUP and fsyncs it, then copies CLEANED
 * (the listing already cleaned, made beforehand) to the new file OUTPUT and
 * fsyncs it. Both copies go in blocks of 256 KiB (the size dravelt's own
 * writes go out in; 1 MiB blocks run erratically slower on this virtual
 * machine, see PROFILE.md). Nothing is renamed or
 * removed. The exit status is 1 on any failure, with a line on stderr.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#define BLOCK_BYTES (256 * 1024)

static char block[BLOCK_BYTES];

static int fail(const char *what, const char *path) {
  fprintf(stderr, "floor: %s %s: %s\n", what, path, strerror(errno));
  return 1;
}

static int write_all(int fd, const char *data, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, data, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    data += written;
    count -= (size_t)written;
  }
  return 0;
}

/* Copies `from` to the new file `to` and waits until `to` is on the disk. */
static int durable_copy(const char *from, const char *to) {
  int source = open(from, O_RDONLY | O_CLOEXEC);
  if (source < 0) return fail("cannot open", from);
  int target = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (target < 0) {
    int status = fail("cannot create", to);
    close(source);
    return status;
  }
  int status = 0;
  for (;;) {
    ssize_t got = read(source, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      status = fail("cannot read", from);
      break;
    }
    if (got == 0) break;
    if (write_all(target, block, (size_t)got) != 0) {
      status = fail("cannot write", to);
      break;
    }
  }
  if (status == 0 && fsync(target) != 0) status = fail("cannot fsync", to);
  if (close(target) != 0 && status == 0) status = fail("cannot close", to);
  close(source);
  return status;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: floor LISTING CLEANED BACKUP OUTPUT\n");
    return 2;
  }
  if (durable_copy(argv[1], argv[3]) != 0) return 1;
  if (durable_copy(argv[2], argv[4]) != 0) return 1;
  return 0;
}
