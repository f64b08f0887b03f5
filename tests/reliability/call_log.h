// A file-system environment that passes every call on and keeps a log of
// them: which call, on which path, and how it ended. The sweep reads the log
// of a clean run to know how many calls of each kind there are to fail, and
// the log of a faulted run to know which call the fault struck.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/host_fs.h"

namespace reliability {

// A space reservation (fallocate) has no HostCall kind of its own; the log
// files it under this one.
constexpr platform::HostCall kReservation = platform::HostCall::Count_;

struct CallRecord {
  platform::HostCall call;
  std::string path;         // the path, or the path the descriptor was opened from
                            // (a rename: the path renamed over)
  int fd = -1;              // the descriptor the call used or an open gave
  int flags = 0;            // an open's flags
  bool failed = false;
  int error = 0;            // errno of a failed call
  bool shortWrite = false;  // a write that put down fewer bytes than asked
  std::string from = {};    // a rename: the path renamed
};

const char* CallName(platform::HostCall call);

class CallLog : public platform::FileSystemEnv {
 public:
  explicit CallLog(platform::FileSystemEnv& target) : target_(target) {}

  const std::vector<CallRecord>& Records() const { return records_; }
  int Count(platform::HostCall call) const;
  // The nth (1-based) call of a kind; nullptr when the run made fewer.
  const CallRecord* Nth(platform::HostCall call, int nth) const;
  // Descriptors opened through this environment and not closed yet.
  size_t OpenDescriptors() const { return fdPaths_.size(); }
  // Called with every record as soon as its call has returned.
  void SetObserver(std::function<void(const CallRecord&)> observer) { observer_ = std::move(observer); }

  int Open(const std::string& path, int flags, mode_t mode, int* error) override;
  ssize_t Read(int fd, void* buffer, size_t count, int* error) override;
  ssize_t Write(int fd, const void* buffer, size_t count, int* error) override;
  int Close(int fd, int* error) override;
  int Fsync(int fd, int* error) override;
  int Stat(const std::string& path, struct stat* info, int* error) override;
  int Fstat(int fd, struct stat* info, int* error) override;
  int Futimens(int fd, const struct timespec times[2], int* error) override;
  int Ftruncate(int fd, off_t length, int* error) override;
  int ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) override;
  off_t Lseek(int fd, off_t offset, int whence, int* error) override;
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override;
  int Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) override;
  int Renameat(int directory, const std::string& from, const std::string& to, int* error) override;
  int Unlinkat(int directory, const std::string& name, int* error) override;
  int Fchmod(int fd, mode_t mode, int* error) override;
  int Fchown(int fd, uid_t owner, gid_t group, int* error) override;
  int Flock(int fd, int operation, int* error) override;
  // The buffering offers: forwarded, or the DOS layer would see none.
  size_t ReadAheadBytes() override;
  bool OffersWriteBehind() override;
  int Fallocate(int fd, off_t offset, off_t length, int* error) override;

 private:
  template <typename Result>
  Result Logged(CallRecord record, Result result, const int* error);
  CallRecord On(platform::HostCall call, int fd) const { return {call, PathOf(fd), fd}; }
  std::string PathOf(int fd) const;
  std::string PathIn(int directory, const std::string& name) const { return PathOf(directory) + "/" + name; }

  platform::FileSystemEnv& target_;
  std::vector<CallRecord> records_;
  std::map<int, std::string> fdPaths_;
  std::function<void(const CallRecord&)> observer_;
};

}  // namespace reliability
