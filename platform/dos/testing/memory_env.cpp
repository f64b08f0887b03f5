#include "platform/dos/testing/memory_env.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace platform::testing {
namespace {

template <typename Result>
Result Failing(int code, int* error) {
  *error = code;
  return static_cast<Result>(-1);
}

}  // namespace

std::string MemoryEnv::Normalised(const std::string& path) const {
  // The DOS layer keeps a separator after a directory ("dir/"): one name.
  std::string result = path;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

void MemoryEnv::AddFile(const std::string& path, std::string content) {
  files_[path] = std::move(content);
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    directories_.insert(path.substr(0, slash));
  }
}

const std::string* MemoryEnv::Content(const std::string& path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

MemoryEnv::Descriptor* MemoryEnv::Find(int fd) {
  const auto found = open_.find(fd);
  return found == open_.end() ? nullptr : &found->second;
}

void MemoryEnv::FillStat(const std::string& path, struct stat* info) const {
  std::memset(info, 0, sizeof *info);
  info->st_dev = 1;
  // A stable inode per name, so identity checks can tell files apart.
  info->st_ino = std::hash<std::string>{}(path) | 1;
  const auto file = files_.find(path);
  if (file != files_.end()) {
    info->st_mode = S_IFREG | 0644;
    info->st_size = static_cast<off_t>(file->second.size());
  } else {
    info->st_mode = S_IFDIR | 0755;
  }
  info->st_nlink = 1;
}

int MemoryEnv::Open(const std::string& path, int flags, mode_t, int* error) {
  const std::string name = Normalised(path);
  const bool isFile = files_.count(name) != 0;
  const bool isDirectory = directories_.count(name) != 0;
  if (!isFile && !isDirectory) {
    if ((flags & O_CREAT) == 0) return Failing<int>(ENOENT, error);
    const size_t slash = name.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : name.substr(0, slash);
    if (directories_.count(parent) == 0) return Failing<int>(ENOENT, error);
    files_[name];
  }
  if (isDirectory && (flags & O_ACCMODE) != O_RDONLY) return Failing<int>(EISDIR, error);
  if ((flags & O_TRUNC) != 0 && files_.count(name) != 0) files_[name].clear();
  const int fd = nextDescriptor_++;
  open_[fd] = Descriptor{name, 0, (flags & O_ACCMODE) != O_RDONLY};
  return fd;
}

ssize_t MemoryEnv::Read(int fd, void* buffer, size_t count, int* error) {
  ++readCalls_;
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<ssize_t>(EBADF, error);
  const auto file = files_.find(descriptor->path);
  if (file == files_.end()) return Failing<ssize_t>(EISDIR, error);
  const std::string& content = file->second;
  const size_t offset = std::min(descriptor->offset, content.size());
  const size_t got = std::min(count, content.size() - offset);
  std::memcpy(buffer, content.data() + offset, got);
  descriptor->offset = offset + got;
  return static_cast<ssize_t>(got);
}

ssize_t MemoryEnv::Write(int fd, const void* buffer, size_t count, int* error) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr || !descriptor->writable) return Failing<ssize_t>(EBADF, error);
  std::string& content = files_[descriptor->path];
  if (content.size() < descriptor->offset) content.resize(descriptor->offset);
  content.replace(descriptor->offset, std::min(count, content.size() - descriptor->offset),
                  static_cast<const char*>(buffer), count);
  descriptor->offset += count;
  return static_cast<ssize_t>(count);
}

int MemoryEnv::Close(int fd, int* error) {
  if (open_.erase(fd) == 0) return Failing<int>(EBADF, error);
  return 0;
}

int MemoryEnv::Fsync(int fd, int* error) { return Find(fd) == nullptr ? Failing<int>(EBADF, error) : 0; }

int MemoryEnv::Stat(const std::string& path, struct stat* info, int* error) {
  const std::string name = Normalised(path);
  if (files_.count(name) == 0 && directories_.count(name) == 0) return Failing<int>(ENOENT, error);
  FillStat(name, info);
  return 0;
}

int MemoryEnv::Fstat(int fd, struct stat* info, int* error) {
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<int>(EBADF, error);
  FillStat(descriptor->path, info);
  return 0;
}

int MemoryEnv::Futimens(int fd, const struct timespec*, int* error) {
  return Find(fd) == nullptr ? Failing<int>(EBADF, error) : 0;
}

int MemoryEnv::Ftruncate(int fd, off_t length, int* error) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr || !descriptor->writable || length < 0) return Failing<int>(EINVAL, error);
  files_[descriptor->path].resize(static_cast<size_t>(length));
  return 0;
}

int MemoryEnv::ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) {
  const std::string name = Normalised(path);
  if (directories_.count(name) == 0) return Failing<int>(ENOTDIR, error);
  const std::string prefix = name == "/" ? "/" : name + "/";
  names->clear();
  auto addChild = [&](const std::string& entry) {
    if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
        entry.find('/', prefix.size()) == std::string::npos) {
      names->push_back(entry.substr(prefix.size()));
    }
  };
  for (const auto& file : files_) addChild(file.first);
  for (const std::string& directory : directories_) addChild(directory);
  std::sort(names->begin(), names->end());
  return 0;
}

off_t MemoryEnv::Lseek(int fd, off_t offset, int whence, int* error) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<off_t>(EBADF, error);
  const off_t base = whence == SEEK_SET ? 0
                     : whence == SEEK_CUR ? static_cast<off_t>(descriptor->offset)
                                          : static_cast<off_t>(files_[descriptor->path].size());
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return Failing<off_t>(EINVAL, error);
  if (base + offset < 0) return Failing<off_t>(EINVAL, error);
  descriptor->offset = static_cast<size_t>(base + offset);
  return base + offset;
}

// Relative names are looked up from the root: the fuzz targets name files whole.
int MemoryEnv::CurrentDirectory(std::string* path, int*) {
  *path = "/";
  return 0;
}

int MemoryEnv::Fcntl(int fd, int command, int, int* error) {
  if (Find(fd) == nullptr) return Failing<int>(EBADF, error);
  if (command == F_GETFL) return O_RDONLY;
  if (command == F_SETFL) return 0;
  return Failing<int>(EINVAL, error);
}

int MemoryEnv::Poll(struct pollfd* descriptors, nfds_t count, int, int*) {
  for (nfds_t i = 0; i < count; ++i) descriptors[i].revents = static_cast<short>(descriptors[i].events & POLLIN);
  return static_cast<int>(count);
}

// Replacing files relative to a directory is not modelled: the targets
// only read, so these calls answer as an unsupported operation.
int MemoryEnv::Openat(int, const std::string&, int, mode_t, int* error) { return Failing<int>(ENOSYS, error); }
int MemoryEnv::Fstatat(int, const std::string&, struct stat*, int, int* error) { return Failing<int>(ENOSYS, error); }
int MemoryEnv::Renameat(int, const std::string&, const std::string&, int* error) { return Failing<int>(ENOSYS, error); }
int MemoryEnv::Exchangeat(int, const std::string&, const std::string&, int* error) { return Failing<int>(ENOSYS, error); }
int MemoryEnv::Unlinkat(int, const std::string&, int* error) { return Failing<int>(ENOSYS, error); }
int MemoryEnv::Linkat(int, const std::string&, const std::string&, int* error) { return Failing<int>(ENOSYS, error); }
int MemoryEnv::Fchmod(int, mode_t, int* error) { return Failing<int>(ENOSYS, error); }
int MemoryEnv::Fchown(int, uid_t, gid_t, int* error) { return Failing<int>(ENOSYS, error); }
int MemoryEnv::Flock(int, int, int* error) { return Failing<int>(ENOSYS, error); }

int MemoryEnv::StartWriteback(int fd, int* error) { return Find(fd) == nullptr ? Failing<int>(EBADF, error) : 0; }

int MemoryEnv::Fallocate(int, off_t, off_t, int* error) { return Failing<int>(EOPNOTSUPP, error); }

int MemoryEnv::RealPath(const std::string& path, std::string* resolved, int* error) {
  const std::string name = Normalised(path);
  if (files_.count(name) == 0 && directories_.count(name) == 0) return Failing<int>(ENOENT, error);
  *resolved = name;
  return 0;
}

int MemoryEnv::WallClock(struct timespec* now, int*) {
  *now = now_;
  return 0;
}

ssize_t MemoryEnv::RandomBytes(void* buffer, size_t count, int*) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) bytes[i] = nextRandom_++;
  return static_cast<ssize_t>(count);
}

// Every host call of the table has its answer here.
static_assert(!std::is_abstract_v<MemoryEnv>);

}  // namespace platform::testing
