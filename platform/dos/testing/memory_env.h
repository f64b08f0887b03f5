// A file system held in memory beneath the DOS layer, so a fuzz target (or a
// test) can
// open, read and write files without touching the disk: a few directories
// and files, and the descriptors open on them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/host_fs.h"

namespace platform::testing {

class MemoryEnv : public platform::FileSystemEnv {
 public:
  // Adds a file (and every directory above it) with its content.
  void AddFile(const std::string& path, std::string content);
  const std::string* Content(const std::string& path) const;
  // The answers to the process's own questions; by default root, with the
  // usual mask 022, at the start of 1990 by the wall clock.
  void SetIds(uid_t user, gid_t group) {
    user_ = user;
    group_ = group;
  }
  void SetUmask(mode_t mask) { umask_ = mask; }
  void SetWallClock(struct timespec now) { now_ = now; }
  // Host reads asked of the environment so far.
  int ReadCalls() const { return readCalls_; }
  int OpenDescriptors() const { return static_cast<int>(open_.size()); }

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
  int Lstat(const std::string& path, struct stat* info, int* error) override { return Stat(path, info, error); }
  // Only the status flags, and they change nothing here.
  int Fcntl(int fd, int command, int argument, int* error) override;
  // Every descriptor is always ready.
  int Poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds, int* error) override;
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override;
  int Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) override;
  int Renameat(int directory, const std::string& from, const std::string& to, int* error) override;
  int Exchangeat(int directory, const std::string& from, const std::string& to, int* error) override;
  int Unlinkat(int directory, const std::string& name, int* error) override;
  int Linkat(int directory, const std::string& from, const std::string& to, int* error) override;
  int Fchmod(int fd, mode_t mode, int* error) override;
  int Fchown(int fd, uid_t owner, gid_t group, int* error) override;
  int Flock(int fd, int operation, int* error) override;
  // Nothing to write back: the content is already where it stays.
  int StartWriteback(int fd, int* error) override;
  // No space to reserve: EOPNOTSUPP, so the DOS layer writes through.
  int Fallocate(int fd, off_t offset, off_t length, int* error) override;
  // No links here: the name itself, once it exists.
  int RealPath(const std::string& path, std::string* resolved, int* error) override;
  uid_t EffectiveUser() override { return user_; }
  gid_t EffectiveGroup() override { return group_; }
  mode_t Umask() override { return umask_; }
  int WallClock(struct timespec* now, int* error) override;
  // Not random at all: each byte is the one after the last given (0 first).
  ssize_t RandomBytes(void* buffer, size_t count, int* error) override;

 private:
  struct Descriptor {
    std::string path;
    size_t offset = 0;
    bool writable = false;
  };
  // Descriptor numbers far above any the process has, so a stray close on
  // the real host cannot hit one of its files.
  static constexpr int kFirstDescriptor = 1 << 20;

  std::string Normalised(const std::string& path) const;
  Descriptor* Find(int fd);
  void FillStat(const std::string& path, struct stat* info) const;

  std::map<std::string, std::string> files_;
  std::set<std::string> directories_{"/"};
  std::map<int, Descriptor> open_;
  int nextDescriptor_ = kFirstDescriptor;
  int readCalls_ = 0;
  uid_t user_ = 0;
  gid_t group_ = 0;
  mode_t umask_ = 022;
  struct timespec now_ = {631152000, 0};  // 1990-01-01 00:00:00 UTC
  uint8_t nextRandom_ = 0;
};

}  // namespace platform::testing
