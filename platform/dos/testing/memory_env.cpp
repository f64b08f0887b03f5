/*
 * Answers host file calls from memory, with POSIX-style results and error codes. Apart from the
 * clock and the random bytes, a call is first recorded by Begin, then finds its inode through a
 * descriptor or through Locate and At, and checks what it may do. Once the run has begun, changes
 * go through Make, which applies a DiskOperation to live_ and logs it with the number of the call
 * behind it. Fsync later marks logged operations as durable, while start_ keeps the tree the run
 * began with.
 */
#include "platform/dos/testing/memory_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace platform::testing {
namespace {

// One tick is a millisecond, so a second holds 1,000 ticks.
constexpr long kNanosecondsPerTick = 1'000'000;
constexpr dev_t kDevice = 0x2a;
constexpr time_t kEmptyDiskStamp = 631152000;  // 1990-01-01 00:00:00 UTC

// Sets the error and gives -1 in the caller's own return type, so that one helper serves int,
// ssize_t and off_t.
template <typename Result>
Result Failing(int code, int* error) {
  *error = code;
  return static_cast<Result>(-1);
}

// The counterpart for the bool helpers: their callers return -1 themselves, with the error already
// set.
bool Refuse(int code, int* error) {
  *error = code;
  return false;
}

// Strictly later: equal stamps give false. Nanoseconds count only when the seconds are equal.
bool Later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The latest stamp in a tree: a run on it makes its changes after that, so
// no change of its own can look like an earlier state.
struct timespec LatestStamp(const FileTree& tree) {
  // Starts at zero, which is also the answer for a tree without nodes.
  struct timespec latest {};
  for (const auto& [inode, node] : tree.nodes) {
    if (Later(node.modified, latest)) latest = node.modified;
    if (Later(node.changed, latest)) latest = node.changed;
  }
  return latest;
}

// The values of one octal digit of a mode, so they can be combined with | and compared with
// shifted mode bits.
constexpr int kRead = 4;
constexpr int kWrite = 2;
constexpr int kSearch = 1;

}  // namespace

// An empty root directory used as user 0, for whom Permits grants everything.
MemoryEnv::MemoryEnv() : MemoryEnv(FileTree(0, 0, {kEmptyDiskStamp, 0}), "/", 0, 0) {}

// live_ is copied from start_, as the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so start_ has to be declared ahead of live_.
MemoryEnv::MemoryEnv(FileTree start, std::string currentDirectory, uid_t user, gid_t group, Durability durability)
    : start_(std::move(start)),
      live_(start_),
      currentDirectory_(std::move(currentDirectory)),
      user_(user),
      group_(group),
      durability_(durability) {
  // A new file never takes the number of one the tree holds.
  if (!live_.nodes.empty()) live_.nextInode = std::max(live_.nextInode, live_.nodes.rbegin()->first + 1);
  // With a latest stamp of 631152000 seconds, ticks_ becomes 631152001000 and the first Tick gives
  // 631152001.001.
  const struct timespec latest = LatestStamp(start_);
  // Whole seconds after the latest stamp, so the first tick is plainly later.
  ticks_ = (static_cast<long long>(latest.tv_sec) + 1) * (1'000'000'000 / kNanosecondsPerTick);
}

void MemoryEnv::AddFile(const std::string& path, std::string bytes) {
  // Replacing live_ during a run would discard the changes already made and leave log_ describing
  // a different tree.
  if (Calls() != 0) throw std::logic_error("a file laid out after the run began: " + path);
  start_.AddFile(path, std::move(bytes));
  live_ = start_;
}

// The answer is taken after the push, so it counts the call just begun. Make and Fsync use this
// number to place changes in the run, which is why Begin has to come before either of them does
// its work.
int MemoryEnv::Begin(const std::string& description) {
  calls_.push_back(description);
  return Calls();
}

// Advances before it answers, so two changes in a row get different stamps. Tick 631152001001
// splits into 631152001 seconds and a remainder of 1, which is 1,000,000 nanoseconds.
struct timespec MemoryEnv::Tick() {
  ++ticks_;
  constexpr long long kTicksPerSecond = 1'000'000'000 / kNanosecondsPerTick;
  return {static_cast<time_t>(ticks_ / kTicksPerSecond), static_cast<long>(ticks_ % kTicksPerSecond) * kNanosecondsPerTick};
}

// The one path by which a call changes the tree. The caller must have finished its checks, since
// nothing is refused here.
void MemoryEnv::Make(DiskOperation operation) {
  // An all-zero time means the caller left the stamp to Make. Futimens fills it in beforehand
  // because it needs the same value twice.
  if (operation.time.tv_sec == 0 && operation.time.tv_nsec == 0) operation.time = Tick();
  // Has to come before the push, which moves the operation away.
  operation.ApplyTo(live_);
  const bool durable = durability_ == Durability::Immediate;
  log_.push_back({std::move(operation), Calls(), durable ? Calls() : LoggedOperation::kNever});
}

// Gives nullptr for a number that is not open, which most callers would report as EBADF.
MemoryEnv::Descriptor* MemoryEnv::Find(int fd) {
  const auto found = open_.find(fd);
  return found == open_.end() ? nullptr : &found->second;
}

// Looked up by path each time, so it becomes 0 once nothing has that name. Locate then refuses
// relative paths but still accepts absolute ones.
uint64_t MemoryEnv::CurrentDirectoryInode() const { return live_.InodeAt(currentDirectory_); }

bool MemoryEnv::Permits(const Node& node, int wanted) const {
  if (user_ == 0) return true;
  // One class decides: an owner is judged by the owner bits even where the group bits would grant
  // more. For mode 0640 and a user of the file's group, the shift of 3 leaves 4 as the last digit,
  // so reading is granted and writing refused.
  const int shift = node.owner == user_ ? 6 : node.group == group_ ? 3 : 0;
  return ((node.mode >> shift) & wanted) == static_cast<mode_t>(wanted);
}

bool MemoryEnv::Writable(const Descriptor& descriptor) const { return (descriptor.flags & O_ACCMODE) != O_RDONLY; }

// Splits a path into the directory that holds its last name and that name, without requiring the
// name to exist; At tells whether it does. "/a/b" gives the inode of "/a" and "b". For "/", "." or
// "a/.." the name stays empty and the directory itself is meant.
bool MemoryEnv::Locate(uint64_t start, const std::string& path, Place* place, int* error) const {
  if (path.empty()) return Refuse(ENOENT, error);
  std::vector<std::string> parts = ComponentsOf(path);
  uint64_t directory = path.front() == '/' ? FileTree::kRoot : start;
  if (directory == 0) return Refuse(ENOENT, error);  // the current directory is gone
  // Only noted here, since the callers differ in what a trailing slash on a missing name or on a
  // file should give.
  place->mustBeDirectory = path.size() > 1 && path.back() == '/';
  // The last part is the name looked up; "." and ".." there name a directory itself.
  std::string last;
  if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
    last = parts.back();
    parts.pop_back();
  }
  for (const std::string& part : parts) {
    const Node& at = live_.nodes.at(directory);
    if (!at.directory) return Refuse(ENOTDIR, error);
    // Passing through a directory takes search permission on it, also for "." and "..".
    if (!Permits(at, kSearch)) return Refuse(EACCES, error);
    if (part == ".") continue;
    if (part == "..") {
      directory = live_.ParentOf(directory);
      continue;
    }
    const auto entry = at.entries.find(part);
    if (entry == at.entries.end()) return Refuse(ENOENT, error);
    directory = entry->second;
  }
  // The loop checks a directory before it steps out of it, not the one it arrives at, so "f/x"
  // with a plain file "f" is caught here.
  if (!live_.nodes.at(directory).directory) return Refuse(ENOTDIR, error);
  place->directory = directory;
  place->name = last;
  return true;
}

// Zero means the name is free in its directory. An empty name stands for the directory itself,
// which exists already.
uint64_t MemoryEnv::At(const Place& place) const {
  if (place.name.empty()) return place.directory;
  const Node& directory = live_.nodes.at(place.directory);
  const auto entry = directory.entries.find(place.name);
  return entry == directory.entries.end() ? 0 : entry->second;
}

void MemoryEnv::Fill(uint64_t inode, struct stat* info) const {
  const Node& node = live_.nodes.at(inode);
  // Clears the fields that are not set below, so they do not carry leftovers from the caller's
  // memory.
  std::memset(info, 0, sizeof *info);
  info->st_dev = kDevice;
  info->st_ino = static_cast<ino_t>(inode);
  info->st_mode = (node.directory ? S_IFDIR : S_IFREG) | node.mode;
  // A file's count is the number of names it has in the live tree, found by a full scan.
  // Directories report a fixed 2, whatever they contain.
  info->st_nlink = static_cast<nlink_t>(node.directory ? 2 : live_.LinksTo(inode));
  info->st_uid = node.owner;
  info->st_gid = node.group;
  info->st_size = static_cast<off_t>(node.data.size());
  info->st_blksize = 4096;
  // Counted in units of 512 bytes and rounded up: 513 bytes give 2 blocks, an empty file 0.
  info->st_blocks = static_cast<blkcnt_t>((node.data.size() + 511) / 512);
  // No access time is kept, so the modification time stands in for it.
  info->st_atim = node.modified;
  info->st_mtim = node.modified;
  info->st_ctim = node.changed;
}

// Shared by Open and Openat, which differ in the directory a relative path starts from. Begin is
// left to them, so that one open is recorded as one call.
int MemoryEnv::OpenAt(uint64_t start, const std::string& path, int flags, mode_t mode, int* error) {
  Place place;
  if (!Locate(start, path, &place, error)) return -1;
  const int access = flags & O_ACCMODE;
  uint64_t inode = At(place);
  if (inode == 0) {
    if ((flags & O_CREAT) == 0) return Failing<int>(ENOENT, error);
    if (place.mustBeDirectory) return Failing<int>(EISDIR, error);
    // Creating a name changes the directory, so its permissions decide. The access asked for is
    // not compared with the new file's own mode: a file created as 0444 can still be written
    // through this descriptor.
    if (!Permits(live_.nodes.at(place.directory), kWrite | kSearch)) return Failing<int>(EACCES, error);
    Node created;
    // With a umask of 022, a requested 0666 becomes 0644.
    created.mode = mode & ~umask_ & 07777;
    created.owner = user_;
    created.group = group_;
    inode = live_.nextInode;
    DiskOperation entry{.kind = DiskOperation::Kind::AddEntry, .inode = place.directory};
    entry.name = place.name;
    entry.target = inode;
    // The new node travels in the same operation as its name. Linkat and Renameat leave this field
    // alone, because their target exists already.
    entry.created = std::move(created);
    Make(std::move(entry));
  } else {
    const Node& node = live_.nodes.at(inode);
    // Comes before the permission check and the truncation, so an exclusive open leaves an
    // existing file untouched.
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return Failing<int>(EEXIST, error);
    // A directory can be opened for reading only, and not with O_CREAT even then.
    if (node.directory && (access != O_RDONLY || (flags & O_CREAT) != 0)) return Failing<int>(EISDIR, error);
    if (!node.directory && ((flags & O_DIRECTORY) != 0 || place.mustBeDirectory)) return Failing<int>(ENOTDIR, error);
    // O_RDONLY gives 4, O_WRONLY 2 and O_RDWR 6.
    const int wanted = (access != O_WRONLY ? kRead : 0) | (access != O_RDONLY ? kWrite : 0);
    if (!Permits(node, wanted)) return Failing<int>(EACCES, error);
    if (!node.directory && access != O_RDONLY && (flags & O_TRUNC) != 0) {
      Make({.kind = DiskOperation::Kind::Truncate, .inode = inode, .offset = 0});
    }
  }
  // Numbers count up instead of reusing the lowest free one, so a closed number is not handed to
  // another file and its later use gives EBADF.
  const int fd = nextDescriptor_++;
  // O_CREAT, O_EXCL and O_TRUNC have done their work by now; what is kept is what F_GETFL reports
  // and what Read and Write consult. The path serves for the texts of later calls.
  open_[fd] = Descriptor{inode, path, flags & (O_ACCMODE | O_APPEND | O_NONBLOCK), 0};
  return fd;
}

int MemoryEnv::StatAt(uint64_t start, const std::string& path, struct stat* info, int* error) const {
  Place place;
  if (!Locate(start, path, &place, error)) return -1;
  const uint64_t inode = At(place);
  if (inode == 0) return Failing<int>(ENOENT, error);
  // "f/" fails for a plain file "f", although the name itself exists.
  if (place.mustBeDirectory && !live_.nodes.at(inode).directory) return Failing<int>(ENOTDIR, error);
  Fill(inode, info);
  return 0;
}

int MemoryEnv::Open(const std::string& path, int flags, mode_t mode, int* error) {
  Begin("open " + path);
  // A descriptor opened again through the process's own table: the same
  // file, checked for the access asked like an open by name.
  constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";
  if (path.starts_with(kOwnDescriptors)) {
    const Descriptor* given = Find(std::atoi(path.c_str() + kOwnDescriptors.size()));
    if (given == nullptr) return Failing<int>(ENOENT, error);
    const int access = flags & O_ACCMODE;
    const int wanted = (access != O_WRONLY ? kRead : 0) | (access != O_RDONLY ? kWrite : 0);
    if (!Permits(live_.nodes.at(given->inode), wanted)) return Failing<int>(EACCES, error);
    const int fd = nextDescriptor_++;
    // Shares the inode but not the position: the new descriptor starts at offset 0 and has its own
    // flags.
    open_[fd] = Descriptor{given->inode, given->path, flags & (O_ACCMODE | O_APPEND | O_NONBLOCK), 0};
    return fd;
  }
  return OpenAt(CurrentDirectoryInode(), path, flags, mode, error);
}

ssize_t MemoryEnv::Read(int fd, void* buffer, size_t count, int* error) {
  Begin("read " + std::to_string(count));
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr || (descriptor->flags & O_ACCMODE) == O_WRONLY) return Failing<ssize_t>(EBADF, error);
  const Node& node = live_.nodes.at(descriptor->inode);
  if (node.directory) return Failing<ssize_t>(EISDIR, error);
  // Lseek may have left the position past the end. Without this limit the unsigned subtraction
  // below would wrap round to a huge count.
  const size_t offset = std::min(static_cast<size_t>(descriptor->offset), node.data.size());
  // With 10 bytes of data, offset 8 and a count of 5, this gives 2; at the end it gives 0, which
  // the caller sees as end of file.
  const size_t got = std::min(count, node.data.size() - offset);
  std::memcpy(buffer, node.data.data() + offset, got);
  descriptor->offset = static_cast<off_t>(offset + got);
  return static_cast<ssize_t>(got);
}

ssize_t MemoryEnv::Write(int fd, const void* buffer, size_t count, int* error) {
  // Looked up ahead of Begin so that the recorded text can name the file.
  Descriptor* descriptor = Find(fd);
  Begin("write " + std::to_string(count) + (descriptor != nullptr ? " to " + descriptor->path : ""));
  if (descriptor == nullptr || !Writable(*descriptor)) return Failing<ssize_t>(EBADF, error);
  // An empty write still needs a writable descriptor, but it logs no change and moves no stamp.
  if (count == 0) return 0;
  // In append mode the position is reset to the current end before each write, so data added
  // through another descriptor is not overwritten.
  if ((descriptor->flags & O_APPEND) != 0) {
    descriptor->offset = static_cast<off_t>(live_.nodes.at(descriptor->inode).data.size());
  }
  DiskOperation write{.kind = DiskOperation::Kind::Write, .inode = descriptor->inode, .offset = descriptor->offset};
  write.bytes.assign(static_cast<const char*>(buffer), count);
  Make(std::move(write));
  descriptor->offset += static_cast<off_t>(count);
  return static_cast<ssize_t>(count);
}

int MemoryEnv::Close(int fd, int* error) {
  Begin("close");
  if (open_.erase(fd) == 0) return Failing<int>(EBADF, error);
  // A lock must not outlive its descriptor: Flock looks up each lock's descriptor with open_.at,
  // which throws for a missing one.
  locks_.erase(fd);
  return 0;
}

int MemoryEnv::Fsync(int fd, int* error) {
  const Descriptor* descriptor = Find(fd);
  const int call = Begin("fsync" + (descriptor != nullptr ? " " + descriptor->path : ""));
  if (descriptor == nullptr) return Failing<int>(EBADF, error);
  // A directory's fsync commits its names; a file's its bytes and attributes.
  const bool directory = live_.nodes.at(descriptor->inode).directory;
  for (LoggedOperation& logged : log_) {
    // Matches by inode, so changes made through other descriptors count too, and those already
    // durable keep their earlier call number. If call 3 creates a file, call 4 writes it and call
    // 5 syncs it, the write is durable after 5, but the name waits for an fsync of the directory.
    if (logged.operation.inode == descriptor->inode && logged.operation.ChangesEntries() == directory &&
        logged.durableAfter == LoggedOperation::kNever) {
      logged.durableAfter = call;
    }
  }
  return 0;
}

int MemoryEnv::Stat(const std::string& path, struct stat* info, int* error) {
  Begin("stat " + path);
  return StatAt(CurrentDirectoryInode(), path, info, error);
}

// The same as Stat, because the tree holds files and directories but no symbolic links.
int MemoryEnv::Lstat(const std::string& path, struct stat* info, int* error) {
  Begin("lstat " + path);
  return StatAt(CurrentDirectoryInode(), path, info, error);
}

int MemoryEnv::Fstat(int fd, struct stat* info, int* error) {
  Begin("fstat");
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<int>(EBADF, error);
  Fill(descriptor->inode, info);
  return 0;
}

int MemoryEnv::Futimens(int fd, const struct timespec times[2], int* error) {
  Begin("futimens");
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<int>(EBADF, error);
  const Node& node = live_.nodes.at(descriptor->inode);
  if (user_ != 0 && node.owner != user_) return Failing<int>(EPERM, error);
  // The access time is not kept; only a modification time to set is a change.
  if (times != nullptr && times[1].tv_nsec == UTIME_OMIT) return 0;
  // The tick is taken here so that, for "now", the change stamp and the modification time are the
  // same instant.
  DiskOperation stamp{.kind = DiskOperation::Kind::SetModified, .inode = descriptor->inode, .time = Tick()};
  // Null times ask for the current time, just as UTIME_NOW does.
  const bool now = times == nullptr || times[1].tv_nsec == UTIME_NOW;
  stamp.modified = now ? stamp.time : times[1];
  Make(std::move(stamp));
  return 0;
}

int MemoryEnv::Ftruncate(int fd, off_t length, int* error) {
  Descriptor* descriptor = Find(fd);
  Begin("ftruncate " + std::to_string(length) + (descriptor != nullptr ? " " + descriptor->path : ""));
  if (descriptor == nullptr) return Failing<int>(EBADF, error);
  // A descriptor open for reading only gives EINVAL here, where Write gives EBADF.
  if (!Writable(*descriptor) || length < 0 || live_.nodes.at(descriptor->inode).directory) {
    return Failing<int>(EINVAL, error);
  }
  // The offset field carries the new length for this kind; OpenAt passes 0 to empty a file.
  Make({.kind = DiskOperation::Kind::Truncate, .inode = descriptor->inode, .offset = length});
  return 0;
}

int MemoryEnv::ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) {
  Begin("list " + path);
  Place place;
  if (!Locate(CurrentDirectoryInode(), path, &place, error)) return -1;
  const uint64_t inode = At(place);
  if (inode == 0) return Failing<int>(ENOENT, error);
  const Node& directory = live_.nodes.at(inode);
  if (!directory.directory) return Failing<int>(ENOTDIR, error);
  if (!Permits(directory, kRead)) return Failing<int>(EACCES, error);
  // Cleared after the last check, so a failing call leaves the caller's list as it was.
  names->clear();
  for (const auto& [name, target] : directory.entries) names->push_back(name);  // byte order already
  return 0;
}

// Moves the position without touching the file. In a file of 100 bytes, SEEK_END with -30 gives
// 70. A position past the end is accepted, a negative one is refused and the old one kept.
off_t MemoryEnv::Lseek(int fd, off_t offset, int whence, int* error) {
  Begin("lseek");
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<off_t>(EBADF, error);
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = descriptor->offset;
  } else if (whence == SEEK_END) {
    base = static_cast<off_t>(live_.nodes.at(descriptor->inode).data.size());
  } else if (whence != SEEK_SET) {
    return Failing<off_t>(EINVAL, error);
  }
  if (base + offset < 0) return Failing<off_t>(EINVAL, error);
  descriptor->offset = base + offset;
  return descriptor->offset;
}

int MemoryEnv::CurrentDirectory(std::string* path, int* error) {
  Begin("getcwd");
  // The stored path alone would still look valid after the directory has lost its name.
  if (CurrentDirectoryInode() == 0) return Failing<int>(ENOENT, error);
  *path = currentDirectory_;
  return 0;
}

int MemoryEnv::Fcntl(int fd, int command, int argument, int* error) {
  Begin("fcntl");
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<int>(EBADF, error);
  if (command == F_GETFL) return descriptor->flags;
  if (command == F_SETFL) {
    constexpr int kChangeable = O_APPEND | O_NONBLOCK;
    // The access mode chosen at open stays: O_APPEND set on an O_WRONLY descriptor gives O_WRONLY
    // | O_APPEND, and other bits in the argument are ignored.
    descriptor->flags = (descriptor->flags & ~kChangeable) | (argument & kChangeable);
    return 0;
  }
  return Failing<int>(EINVAL, error);
}

// Answers at once and ignores the timeout: input is reported as ready wherever POLLIN was asked
// for, without a look at the descriptor.
int MemoryEnv::Poll(struct pollfd* descriptors, nfds_t count, int, int*) {
  Begin("poll");
  for (nfds_t i = 0; i < count; ++i) descriptors[i].revents = static_cast<short>(descriptors[i].events & POLLIN);
  return static_cast<int>(count);
}

// Turns the directory argument of the "at" calls into a starting inode for Locate. For AT_FDCWD
// that can be 0 when the current directory is gone; it still counts as success, since an absolute
// path does not need it.
bool MemoryEnv::DirectoryOf(int fd, uint64_t* inode, int* error) {
  if (fd == AT_FDCWD) {
    *inode = CurrentDirectoryInode();
    return true;
  }
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Refuse(EBADF, error);
  if (!live_.nodes.at(descriptor->inode).directory) return Refuse(ENOTDIR, error);
  *inode = descriptor->inode;
  return true;
}

int MemoryEnv::Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) {
  Begin("openat " + name);
  uint64_t inode = 0;
  if (!DirectoryOf(directory, &inode, error)) return -1;
  return OpenAt(inode, name, flags, mode, error);
}

// The flags are ignored, as there are no symbolic links to follow or not to follow.
int MemoryEnv::Fstatat(int directory, const std::string& name, struct stat* info, int, int* error) {
  Begin("fstatat " + name);
  uint64_t inode = 0;
  if (!DirectoryOf(directory, &inode, error)) return -1;
  return StatAt(inode, name, info, error);
}

// Both names start from the same directory. The chain stops at the first failure, so the error is
// the one that step set, and a missing last name is left for the caller to find with At.
bool MemoryEnv::LocateInDirectory(int directory, const std::string& from, const std::string& to, Place* source,
                                 Place* destination, int* error) {
  uint64_t start = 0;
  return DirectoryOf(directory, &start, error) && Locate(start, from, source, error) &&
         Locate(start, to, destination, error);
}

int MemoryEnv::Renameat(int directory, const std::string& from, const std::string& to, int* error) {
  Begin("renameat " + from + " -> " + to);
  Place source;
  Place destination;
  if (!LocateInDirectory(directory, from, to, &source, &destination, error)) return -1;
  const uint64_t moved = At(source);
  if (moved == 0) return Failing<int>(ENOENT, error);
  // An empty name means "/", "." or "..", which is no entry that could be moved or replaced.
  if (source.name.empty() || destination.name.empty()) return Failing<int>(EBUSY, error);
  // Both directories change, so both must be writable; the moved file's own mode does not matter.
  if (!Permits(live_.nodes.at(source.directory), kWrite | kSearch) ||
      !Permits(live_.nodes.at(destination.directory), kWrite | kSearch)) {
    return Failing<int>(EACCES, error);
  }
  const uint64_t replaced = At(destination);
  if (replaced == moved) return 0;  // two names of one file: nothing to do
  // A directory may replace an empty directory and a file may replace a file; other pairings are
  // refused before anything is changed.
  if (replaced != 0) {
    const bool movedIsDirectory = live_.nodes.at(moved).directory;
    const Node& over = live_.nodes.at(replaced);
    if (over.directory && !movedIsDirectory) return Failing<int>(EISDIR, error);
    if (!over.directory && movedIsDirectory) return Failing<int>(ENOTDIR, error);
    if (over.directory && !over.entries.empty()) return Failing<int>(ENOTEMPTY, error);
  }
  // Within one directory the rename is a single operation, so the log holds no state with both
  // names or neither.
  if (source.directory == destination.directory) {
    DiskOperation rename{.kind = DiskOperation::Kind::RenameEntry, .inode = source.directory};
    rename.name = source.name;
    rename.to = destination.name;
    Make(std::move(rename));
    return 0;
  }
  // Across directories: a name made in one, taken away in the other, each
  // made durable by its own directory's fsync.
  DiskOperation added{.kind = DiskOperation::Kind::AddEntry, .inode = destination.directory};
  added.name = destination.name;
  added.target = moved;
  Make(std::move(added));
  DiskOperation removed{.kind = DiskOperation::Kind::RemoveEntry, .inode = source.directory};
  removed.name = source.name;
  Make(std::move(removed));
  return 0;
}

int MemoryEnv::Exchangeat(int directory, const std::string& from, const std::string& to, int* error) {
  Begin("exchangeat " + from + " <-> " + to);
  Place one;
  Place other;
  if (!LocateInDirectory(directory, from, to, &one, &other, error)) return -1;
  if (At(one) == 0 || At(other) == 0) return Failing<int>(ENOENT, error);
  if (one.name.empty() || other.name.empty()) return Failing<int>(EBUSY, error);
  // One swap operation covers the entries of one directory, so names in two directories cannot be
  // exchanged.
  if (one.directory != other.directory) return Failing<int>(EXDEV, error);
  if (!Permits(live_.nodes.at(one.directory), kWrite | kSearch)) return Failing<int>(EACCES, error);
  // Swapping a name with itself succeeds without logging a change.
  if (one.name == other.name) return 0;
  DiskOperation swap{.kind = DiskOperation::Kind::SwapEntries, .inode = one.directory};
  swap.name = one.name;
  swap.to = other.name;
  Make(std::move(swap));
  return 0;
}

int MemoryEnv::Linkat(int directory, const std::string& from, const std::string& to, int* error) {
  Begin("linkat " + from + " -> " + to);
  Place source;
  Place destination;
  if (!LocateInDirectory(directory, from, to, &source, &destination, error)) return -1;
  const uint64_t linked = At(source);
  if (linked == 0) return Failing<int>(ENOENT, error);
  if (At(destination) != 0) return Failing<int>(EEXIST, error);
  // A second name for a directory could form a cycle, and ParentOf would no longer have a single
  // answer.
  if (live_.nodes.at(linked).directory) return Failing<int>(EPERM, error);
  if (!Permits(live_.nodes.at(destination.directory), kWrite | kSearch)) return Failing<int>(EACCES, error);
  DiskOperation added{.kind = DiskOperation::Kind::AddEntry, .inode = destination.directory};
  added.name = destination.name;
  added.target = linked;
  Make(std::move(added));
  return 0;
}

int MemoryEnv::RealPath(const std::string& path, std::string* resolved, int* error) {
  struct stat info;
  // Stat both records the call, under its own name, and makes sure that the path exists.
  if (Stat(path, &info, error) != 0) return -1;
  *resolved = path.starts_with("/") ? path : currentDirectory_ + "/" + path;
  return 0;
}

// Moves the clock that stamps changes too: 5 seconds add 5,000 ticks.
void MemoryEnv::AdvanceClock(long seconds) { ticks_ += static_cast<long long>(seconds) * (1'000'000'000 / kNanosecondsPerTick); }

// Reading the time also advances it, so two readings differ by at least a millisecond and a change
// made afterwards is stamped later. The reading is not recorded as a call.
int MemoryEnv::WallClock(struct timespec* now, int*) {
  *now = Tick();
  return 0;
}

ssize_t MemoryEnv::RandomBytes(void* buffer, size_t count, int*) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  // A repeatable sequence: the counter runs on across calls, and the top byte of the wrapped
  // 64-bit product is taken. Counter 1 gives 0x9E, counter 2 gives 0x3C.
  for (size_t at = 0; at < count; ++at) bytes[at] = static_cast<uint8_t>((++randomCounter_ * 0x9E3779B97F4A7C15ull) >> 56);
  return static_cast<ssize_t>(count);
}

int MemoryEnv::Unlinkat(int directory, const std::string& name, int* error) {
  Begin("unlinkat " + name);
  uint64_t start = 0;
  Place place;
  if (!DirectoryOf(directory, &start, error) || !Locate(start, name, &place, error)) return -1;
  const uint64_t inode = At(place);
  if (inode == 0) return Failing<int>(ENOENT, error);
  if (live_.nodes.at(inode).directory) return Failing<int>(EISDIR, error);
  // Removing a name changes the directory, so the file's own mode and owner are not asked.
  if (!Permits(live_.nodes.at(place.directory), kWrite | kSearch)) return Failing<int>(EACCES, error);
  // Takes away this one name; other names of the same file are unaffected.
  DiskOperation removed{.kind = DiskOperation::Kind::RemoveEntry, .inode = place.directory};
  removed.name = place.name;
  Make(std::move(removed));
  return 0;
}

int MemoryEnv::Fchmod(int fd, mode_t mode, int* error) {
  Begin("fchmod");
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<int>(EBADF, error);
  const Node& node = live_.nodes.at(descriptor->inode);
  if (user_ != 0 && node.owner != user_) return Failing<int>(EPERM, error);
  // The operation carries mode, owner and group together, so the two that stay the same are filled
  // in from the node.
  Make({.kind = DiskOperation::Kind::SetAttributes,
        .inode = descriptor->inode,
        .mode = static_cast<mode_t>(mode & 07777),
        .owner = node.owner,
        .group = node.group});
  return 0;
}

int MemoryEnv::Fchown(int fd, uid_t owner, gid_t group, int* error) {
  Begin("fchown");
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<int>(EBADF, error);
  const Node& node = live_.nodes.at(descriptor->inode);
  // An id of -1 asks to leave that one as it is.
  const uid_t newOwner = owner == static_cast<uid_t>(-1) ? node.owner : owner;
  const gid_t newGroup = group == static_cast<gid_t>(-1) ? node.group : group;
  // Users other than 0 must own the file, cannot give it to another owner, and can change its
  // group only to their own.
  if (user_ != 0 && (node.owner != user_ || newOwner != node.owner || (newGroup != node.group && newGroup != group_))) {
    return Failing<int>(EPERM, error);
  }
  mode_t mode = node.mode;
  // As Linux does: giving a file (not a directory) away clears its
  // set-user-ID bit, and its set-group-ID bit where it is executable by the
  // group, whoever asks.
  if (!node.directory && (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1))) {
    // Mode 06755 becomes 0755; 06745 becomes 02745, since its group may not execute it.
    mode &= static_cast<mode_t>(~S_ISUID);
    if ((mode & S_IXGRP) != 0) mode &= static_cast<mode_t>(~S_ISGID);
  }
  Make({.kind = DiskOperation::Kind::SetAttributes,
        .inode = descriptor->inode,
        .mode = mode,
        .owner = newOwner,
        .group = newGroup});
  return 0;
}

// Locks belong to descriptors, so two descriptors on one file can conflict even within this
// process. Shared locks go together; an exclusive one tolerates no other.
int MemoryEnv::Flock(int fd, int operation, int* error) {
  Begin("flock");
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Failing<int>(EBADF, error);
  if ((operation & LOCK_UN) != 0) {
    locks_.erase(fd);
    return 0;
  }
  const bool exclusive = (operation & LOCK_EX) != 0;
  for (const auto& [other, lock] : locks_) {
    // A descriptor's own lock is skipped, so it can change from shared to exclusive or back; the
    // assignment below replaces it.
    if (other == fd || open_.at(other).inode != descriptor->inode) continue;
    // One process: a lock that would wait would wait for ever.
    if (exclusive || lock == Lock::Exclusive) return Failing<int>(EWOULDBLOCK, error);
  }
  locks_[fd] = exclusive ? Lock::Exclusive : Lock::Shared;
  return 0;
}

// Checks the descriptor and marks nothing as durable; that is left to Fsync.
int MemoryEnv::StartWriteback(int fd, int* error) {
  Begin("sync_file_range");
  return Find(fd) == nullptr ? Failing<int>(EBADF, error) : 0;
}

// Validates its arguments and reserves nothing: the file's size and bytes stay as they are, and no
// operation is logged.
int MemoryEnv::Fallocate(int fd, off_t offset, off_t length, int* error) {
  Begin("fallocate");
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr || !Writable(*descriptor)) return Failing<int>(EBADF, error);
  if (offset < 0 || length <= 0) return Failing<int>(EINVAL, error);
  if (live_.nodes.at(descriptor->inode).directory) return Failing<int>(ENODEV, error);
  return 0;
}

// Every host call of the table has its answer here.
static_assert(!std::is_abstract_v<MemoryEnv>);

}  // namespace platform::testing
