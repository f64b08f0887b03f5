/*
 * Decides whether what an open found on the host may serve as input, and opens two kinds of name
 * that need more than a plain open: sockets and symbolic links. Host calls go through Env(), and
 * their errnos come back through *error. Check() works on a descriptor already open and never
 * closes it, so after a refusal or host failure it is still the caller's to close.
 */
#include "platform/dos/dos_sources.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/host_fs.h"
#include "platform/process/process.h"

namespace platform::dos::sources {
namespace {

bool IsStream(const struct stat& info) { return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode); }

bool Accepted(const struct stat& info, Accepts accepts) {
  switch (accepts) {
    case Accepts::AnyFile: return true;
    case Accepts::FileOrStream: return S_ISREG(info.st_mode) || IsStream(info);
    case Accepts::RegularFile: return S_ISREG(info.st_mode);
  }
  return false;
}

int MakeBlocking(int fd, int* error) {
  const int flags = Env().Fcntl(fd, F_GETFL, 0, error);
  if (flags < 0) return -1;
  if ((flags & O_NONBLOCK) == 0) return 0;
  // F_SETFL replaces the whole set of status flags, so the ones just read are passed back with
  // only O_NONBLOCK taken out.
  return Env().Fcntl(fd, F_SETFL, flags & ~O_NONBLOCK, error) < 0 ? -1 : 0;
}

// A blocking read of a FIFO whose writer has not opened it yet would give
// the end at once; poll waits until a writer has sent data or gone again.
int AwaitWriter(int fd, int* error) {
  process::BeforeWaitingForInput();
  struct pollfd descriptor{fd, POLLIN, 0};
  // A timeout of -1 waits without limit. Which event ended the wait is not looked at: data and a
  // hang-up both let the read go ahead.
  return Env().Poll(&descriptor, 1, -1, error) < 0 ? -1 : 0;
}

// The owner is compared too, because the decision to follow rests on it and a change of owner
// keeps the device and inode.
bool SameLink(const struct stat& before, const struct stat& after) {
  return S_ISLNK(after.st_mode) && before.st_dev == after.st_dev && before.st_ino == after.st_ino &&
         before.st_uid == after.st_uid;
}

// `code` is taken by value, so a caller may pass *error itself; the errno of the close goes to
// `ignored` and cannot replace it.
int CloseAndFail(int fd, int code, int* error) {
  int ignored = 0;
  Env().Close(fd, &ignored);
  *error = code;
  return -1;
}

}  // namespace

Verdict Check(int fd, const struct stat& info, Accepts accepts, int* error) {
  if (!Accepted(info, accepts)) return Verdict::Refused;
  if (accepts == Accepts::AnyFile || !IsStream(info)) return Verdict::Admitted;
  if (MakeBlocking(fd, error) != 0) return Verdict::HostFailed;
  if (S_ISFIFO(info.st_mode) && AwaitWriter(fd, error) != 0) return Verdict::HostFailed;
  return Verdict::Admitted;
}

int OpenSocketByName(const std::string& path, bool reading, int* error) {
  struct stat socket;
  int statError = 0;
  if (Env().Stat(path, &socket, &statError) != 0 || !S_ISSOCK(socket.st_mode)) {
    *error = ENXIO;
    return -1;
  }
  constexpr int kStandardDescriptors = 3;
  // When not reading, the loop body never runs and a socket ends in EACCES.
  for (int standard = 0; reading && standard < kStandardDescriptors; ++standard) {
    struct stat given;
    if (Env().Fstat(standard, &given, &statError) != 0) continue;
    if (given.st_dev == socket.st_dev && given.st_ino == socket.st_ino) {
      // The duplicate is numbered 3 or higher even if one of 0-2 is closed, and closing it leaves
      // the standard descriptor open.
      return Env().Fcntl(standard, F_DUPFD_CLOEXEC, kStandardDescriptors, error);
    }
  }
  *error = EACCES;
  return -1;
}

int OpenThroughTrustedLink(const std::string& path, int flags, int* error) {
  const int fd = Env().Open(path, flags | O_NOFOLLOW, 0, error);
  if (fd >= 0 || *error != ELOOP) return fd;

  // ELOOP under O_NOFOLLOW: most likely a link at the last component.
  struct stat link;
  if (Env().Lstat(path, &link, error) != 0) return -1;
  if (!S_ISLNK(link.st_mode)) {
    *error = ELOOP;
    return -1;
  }
  const int followed = Env().Open(path, flags, 0, error);
  if (followed < 0) return -1;
  struct stat target;
  struct stat linkAfterwards;
  // The second Lstat must come after the open: the two looks at the link bracket the moment it was
  // followed.
  if (Env().Fstat(followed, &target, error) != 0 || Env().Lstat(path, &linkAfterwards, error) != 0) {
    return CloseAndFail(followed, *error, error);
  }
  // A link swapped for another while it was followed may have led elsewhere.
  const bool trusted = link.st_uid == Env().EffectiveUser() || link.st_uid == target.st_uid;
  // With effective user 1000, a link owned by 1000 is followed to anyone's file, and a link owned
  // by 0 to a file of 0, but a link of 1001 to a file of 0 is refused.
  if (!trusted || !SameLink(link, linkAfterwards)) return CloseAndFail(followed, EACCES, error);
  return followed;
}

}  // namespace platform::dos::sources
