#include "platform/dos/directory_cache_env.h"

#include <fcntl.h>

#include <algorithm>
#include <new>

namespace platform {
namespace {

bool SameTime(const struct timespec& left, const struct timespec& right) {
  return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

}  // namespace

bool DirectoryCacheEnv::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && SameTime(modified, other.modified) &&
         SameTime(changed, other.changed);
}

bool DirectoryCacheEnv::StampOf(const std::string& directory, Stamp& stamp) {
  struct stat info;
  int error = 0;
  if (target().Stat(directory, &info, &error) != 0) return false;
  stamp = {info.st_dev, info.st_ino, info.st_mtim, info.st_ctim};
  return true;
}

int DirectoryCacheEnv::Open(const std::string& path, int flags, mode_t mode, int* error) {
  const int fd = target().Open(path, flags, mode, error);
  if (fd >= 0 && (flags & O_DIRECTORY) != 0) {
    openDirectories_.insert_or_assign(fd, path);
  } else if (fd >= 0) {
    openDirectories_.erase(fd);
  }
  return fd;
}

int DirectoryCacheEnv::Close(int fd, int* error) {
  openDirectories_.erase(fd);
  return target().Close(fd, error);
}

int DirectoryCacheEnv::CloseInBackground(int fd, int* error) {
  openDirectories_.erase(fd);
  return target().CloseInBackground(fd, error);
}

int DirectoryCacheEnv::ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) {
  Stamp now;
  // Without a stamp the listing cannot be kept: it is simply made.
  if (!StampOf(path, now)) return target().ListDirectory(path, names, error);
  // Stamped before it is listed: a change in between shows at the next use.
  if (!valid_ || directory_ != path || !(stamp_ == now)) {
    valid_ = false;
    if (target().ListDirectory(path, &entries_, error) != 0) return -1;
    valid_ = true;
    directory_ = path;
    stamp_ = now;
  }
  *names = entries_;
  return 0;
}

bool DirectoryCacheEnv::CurrentFor(int directory) {
  const auto open = openDirectories_.find(directory);
  Stamp now;
  // The same directory by identity (it may be spelled "." in one place and
  // by its whole path in another), unchanged since it was listed.
  return valid_ && open != openDirectories_.end() && StampOf(open->second, now) && now == stamp_;
}

bool DirectoryCacheEnv::KeepAfterOwnChange(bool wasCurrent) {
  if (!wasCurrent || !valid_ || !StampOf(directory_, stamp_)) {
    valid_ = false;
    return false;
  }
  return true;
}

void DirectoryCacheEnv::AddEntry(const std::string& name) {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), name);
  if (at != entries_.end() && *at == name) return;
  try {
    entries_.insert(at, name);
  } catch (const std::bad_alloc&) {
    // The change is made; only the kept listing cannot follow it: it goes.
    valid_ = false;
  }
}

void DirectoryCacheEnv::RemoveEntry(const std::string& name) {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), name);
  if (at != entries_.end() && *at == name) entries_.erase(at);
}

int DirectoryCacheEnv::Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) {
  if ((flags & O_DIRECTORY) != 0) {
    // A directory reached through another keeps its path known, so our own
    // changes made through it keep the listing instead of dropping it.
    const int fd = target().Openat(directory, name, flags, mode, error);
    if (fd < 0) return fd;
    openDirectories_.erase(fd);
    const auto parent = openDirectories_.find(directory);
    if (parent == openDirectories_.end()) return fd;
    try {
      openDirectories_.insert_or_assign(fd, name == "." ? parent->second : parent->second + "/" + name);
    } catch (const std::bad_alloc&) {
      // Not known, the directory's changes simply drop the kept listing.
    }
    return fd;
  }
  if ((flags & O_CREAT) == 0) return target().Openat(directory, name, flags, mode, error);
  const bool wasCurrent = CurrentFor(directory);
  const int fd = target().Openat(directory, name, flags, mode, error);
  if (fd >= 0) {
    openDirectories_.erase(fd);
    if (KeepAfterOwnChange(wasCurrent)) AddEntry(name);
  }
  return fd;
}

int DirectoryCacheEnv::Renameat(int directory, const std::string& from, const std::string& to, int* error) {
  const bool wasCurrent = CurrentFor(directory);
  if (target().Renameat(directory, from, to, error) != 0) {
    valid_ = false;
    return -1;
  }
  if (KeepAfterOwnChange(wasCurrent)) {
    RemoveEntry(from);
    AddEntry(to);
  }
  return 0;
}

int DirectoryCacheEnv::Exchangeat(int directory, const std::string& from, const std::string& to, int* error) {
  const bool wasCurrent = CurrentFor(directory);
  if (target().Exchangeat(directory, from, to, error) != 0) {
    valid_ = false;
    return -1;
  }
  KeepAfterOwnChange(wasCurrent);
  return 0;
}

int DirectoryCacheEnv::Unlinkat(int directory, const std::string& name, int* error) {
  const bool wasCurrent = CurrentFor(directory);
  if (target().Unlinkat(directory, name, error) != 0) {
    valid_ = false;
    return -1;
  }
  if (KeepAfterOwnChange(wasCurrent)) RemoveEntry(name);
  return 0;
}

int DirectoryCacheEnv::Linkat(int directory, const std::string& from, const std::string& to, int* error) {
  const bool wasCurrent = CurrentFor(directory);
  if (target().Linkat(directory, from, to, error) != 0) {
    valid_ = false;
    return -1;
  }
  if (KeepAfterOwnChange(wasCurrent)) AddEntry(to);
  return 0;
}

}  // namespace platform
