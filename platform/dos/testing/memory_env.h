// The file system the tests and fuzz targets hold in memory beneath the DOS
// layer: a tree of directories and files (file_tree.h) and the descriptors
// open on them, answering every call of the seam as the host does (no
// symbolic links, no permission checks beyond who may give a file away).
// It is the one in-memory model, so a new host call is answered here once.
//
// Every change a call makes (a write, a cut, a change of mode, owner or
// stamp, a new name, a rename, an unlink) is one DiskOperation, applied to
// the tree the run sees and logged with the number of the host call that
// made it. By default every change is on the disk as it is made: nothing is
// ever lost. Where a test studies power loss, a change reaches the disk only
// with an fsync, the way LevelDB's fault-injection environment keeps each
// file's synced state: an fsync of a file makes every earlier change of that
// file durable, an fsync of a directory every earlier change of its names; a
// file's fsync does not make its name durable. The run never really stops:
// what a crash after call c leaves (persisted_states.h) depends only on the
// log up to c, so one run gives every crash point.
//
// The power-loss runs put the caches over it as the shipped program has them.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dos/host_fs.h"
#include "platform/dos/testing/file_tree.h"
#include "platform/dos/testing/persisted_states.h"

namespace platform::testing {

class MemoryEnv : public FileSystemEnv {
 public:
  enum class Durability {
    Immediate,   // every change is on the disk as soon as it is made
    UntilSynced  // a change is on the disk once an fsync has made it durable
  };

  // An empty disk (the root directory, of root, stamped at the start of
  // 1990), worked on from the root by root.
  MemoryEnv();
  // Runs on `start`, with `currentDirectory` (absolute, in the tree) as the
  // process's current directory, as a process of `user` and `group`: root
  // (0) may give a file to anyone, anyone else only to a group of their own.
  MemoryEnv(FileTree start, std::string currentDirectory, uid_t user, gid_t group,
            Durability durability = Durability::Immediate);

  // Lays out a file (and every directory above it) before the run: only
  // while no host call has been answered.
  void AddFile(const std::string& path, std::string bytes);

  const FileTree& Start() const { return start_; }
  // The tree as the run sees it now.
  const FileTree& Live() const { return live_; }
  const std::vector<LoggedOperation>& Log() const { return log_; }
  // Host calls answered so far: a crash may follow any of them.
  int Calls() const { return static_cast<int>(calls_.size()); }
  // What host call `call` (1-based) was, for messages.
  const std::string& CallAt(int call) const { return calls_.at(static_cast<size_t>(call - 1)); }
  int OpenDescriptors() const { return static_cast<int>(open_.size()); }

  // What a power loss right after host call `call` may leave.
  std::vector<PersistedState> PersistedAfter(int call, Reordering reordering) const {
    return PersistedStatesAfter(start_, log_, call, reordering);
  }

  int Open(const std::string& path, int flags, mode_t mode, int* error) override;
  ssize_t Read(int fd, void* buffer, size_t count, int* error) override;
  ssize_t Write(int fd, const void* buffer, size_t count, int* error) override;
  int Close(int fd, int* error) override;
  // Nothing here takes long to free: the descriptor is closed at once.
  int CloseInBackground(int fd, int* error) override { return Close(fd, error); }
  int Fsync(int fd, int* error) override;
  int Stat(const std::string& path, struct stat* info, int* error) override;
  int Fstat(int fd, struct stat* info, int* error) override;
  int Futimens(int fd, const struct timespec times[2], int* error) override;
  int Ftruncate(int fd, off_t length, int* error) override;
  int ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) override;
  off_t Lseek(int fd, off_t offset, int whence, int* error) override;
  int CurrentDirectory(std::string* path, int* error) override;
  // No links here: the same as Stat.
  int Lstat(const std::string& path, struct stat* info, int* error) override;
  int Fcntl(int fd, int command, int argument, int* error) override;
  // Every descriptor is always ready.
  int Poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds, int* error) override;
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override;
  int Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) override;
  int Renameat(int directory, const std::string& from, const std::string& to, int* error) override;
  // Within one directory only (EXDEV otherwise).
  int Exchangeat(int directory, const std::string& from, const std::string& to, int* error) override;
  int Unlinkat(int directory, const std::string& name, int* error) override;
  int Linkat(int directory, const std::string& from, const std::string& to, int* error) override;
  // No symbolic links here: a name's real path is its absolute path.
  int RealPath(const std::string& path, std::string* resolved, int* error) override;
  uid_t EffectiveUser() override { return user_; }
  gid_t EffectiveGroup() override { return group_; }
  mode_t Umask() override { return umask_; }
  // The simulated clock, one tick per change.
  int WallClock(struct timespec* now, int* error) override;
  // Moves the clock on, as for a run that comes that much later.
  void AdvanceClock(long seconds);
  // A counter: the same names in every run, as the states are compared.
  ssize_t RandomBytes(void* buffer, size_t count, int* error) override;
  int Fchmod(int fd, mode_t mode, int* error) override;
  int Fchown(int fd, uid_t owner, gid_t group, int* error) override;
  int Flock(int fd, int operation, int* error) override;
  // Nothing is made durable by it: only an fsync commits.
  int StartWriteback(int fd, int* error) override;
  // Reserves nothing that can be seen (the size stays): no change to log.
  int Fallocate(int fd, off_t offset, off_t length, int* error) override;

 private:
  struct Descriptor {
    uint64_t inode = 0;
    std::string path;  // as opened, for messages
    int flags = 0;     // access mode and status flags
    off_t offset = 0;
  };
  enum class Lock { None, Shared, Exclusive };
  // Where a name is looked up: the inode of its directory and the last part.
  struct Place {
    uint64_t directory = 0;
    std::string name;  // empty for the root itself
    bool mustBeDirectory = false;  // the name ended with a separator
  };
  // Descriptor numbers far above any the process has, so a stray close on
  // the real host cannot hit one of its files.
  static constexpr int kFirstDescriptor = 1 << 21;

  // Counts a host call and keeps its description; answers its number.
  int Begin(const std::string& description);
  // A new stamp for a change: every change gets a later one.
  struct timespec Tick();
  // Applies a change to the live tree and logs it with the current call;
  // it is stamped now unless it carries a stamp already.
  void Make(DiskOperation operation);

  Descriptor* Find(int fd);
  // The place of `path` relative to `start`; false with *error when a
  // directory on the way is missing or no directory.
  bool Locate(uint64_t start, const std::string& path, Place* place, int* error) const;
  // The inode at `place`, 0 when there is none.
  uint64_t At(const Place& place) const;
  int OpenAt(uint64_t start, const std::string& path, int flags, mode_t mode, int* error);
  int StatAt(uint64_t start, const std::string& path, struct stat* info, int* error) const;
  void Fill(uint64_t inode, struct stat* info) const;
  uint64_t CurrentDirectoryInode() const;
  // The directory an *at call works in (AT_FDCWD: the current one).
  bool DirectoryOf(int fd, uint64_t* inode, int* error);
  // The places of the names `from` and `to`, both relative to the directory open as `directory`.
  bool LocateInDirectory(int directory, const std::string& from, const std::string& to, Place* source,
                         Place* destination, int* error);
  bool Writable(const Descriptor& descriptor) const;
  // Whether the process may read, write or search (4, 2, 1) `node`: root may do anything.
  bool Permits(const Node& node, int wanted) const;

  FileTree start_;
  FileTree live_;
  std::string currentDirectory_;
  uid_t user_;
  gid_t group_;
  mode_t umask_ = 022;
  Durability durability_;

  std::vector<LoggedOperation> log_;
  std::vector<std::string> calls_;
  long long ticks_ = 0;
  uint64_t randomCounter_ = 0;
  std::map<int, Descriptor> open_;
  std::map<int, Lock> locks_;  // by descriptor: flock belongs to the open file
  int nextDescriptor_ = kFirstDescriptor;
};

}  // namespace platform::testing
