#include "platform/dos/directory_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos/host_fs.h"

namespace platform::dos::walk {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

bool SameLink(const struct stat& before, const struct stat& after) {
  return S_ISLNK(after.st_mode) && before.st_dev == after.st_dev && before.st_ino == after.st_ino &&
         before.st_uid == after.st_uid;
}

// The step into `name` when it is a symbolic link: followed by the host,
// then judged by what it led to. The link must be the same before and
// after, and trusted: its owner is this process's user, the owner of the
// directory reached, or root (a system's own links, as /home or /var may
// be, which no one else can make).
Descriptor FollowTrustedLink(int directory, const std::string& name, int* error) {
  struct stat link;
  if (Env().Fstatat(directory, name, &link, AT_SYMLINK_NOFOLLOW, error) != 0) return Descriptor();
  if (!S_ISLNK(link.st_mode)) {
    *error = ENOTDIR;
    return Descriptor();
  }
  Descriptor followed(Env().Openat(directory, name, kDirectoryFlags, 0, error));
  if (!followed.IsOpen()) return followed;
  struct stat target;
  struct stat linkAfterwards;
  if (Env().Fstat(followed.Get(), &target, error) != 0 ||
      Env().Fstatat(directory, name, &linkAfterwards, AT_SYMLINK_NOFOLLOW, error) != 0) {
    return Descriptor();
  }
  const bool trusted = link.st_uid == Env().EffectiveUser() || link.st_uid == target.st_uid || link.st_uid == 0;
  if (!trusted || !SameLink(link, linkAfterwards)) {
    *error = EACCES;
    return Descriptor();
  }
  return followed;
}

Descriptor Step(int directory, const std::string& name, int* error) {
  Descriptor next(Env().Openat(directory, name, kDirectoryFlags | O_NOFOLLOW, 0, error));
  // A link refused by O_NOFOLLOW shows as ELOOP, or as ENOTDIR where the
  // host checks O_DIRECTORY first.
  if (next.IsOpen() || (*error != ELOOP && *error != ENOTDIR)) return next;
  const int refusal = *error;
  Descriptor followed = FollowTrustedLink(directory, name, error);
  if (!followed.IsOpen() && *error == ENOTDIR) *error = refusal;
  return followed;
}

}  // namespace

Descriptor OpenDirectory(const std::string& path, int* error) {
  const bool absolute = !path.empty() && path[0] == '/';
  Descriptor current(Env().Open(absolute ? "/" : ".", kDirectoryFlags, 0, error));
  for (size_t start = 0; current.IsOpen() && start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    current = Step(current.Get(), name, error);
  }
  return current;
}

Descriptor Reopen(int directory, int* error) { return Descriptor(Env().Openat(directory, ".", kDirectoryFlags, 0, error)); }

}  // namespace platform::dos::walk
