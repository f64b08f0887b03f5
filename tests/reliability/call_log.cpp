#include "tests/reliability/call_log.h"

#include <algorithm>

namespace reliability {

using platform::HostCall;

const char* CallName(HostCall call) {
  switch (call) {
    case HostCall::Open: return "open";
    case HostCall::Read: return "read";
    case HostCall::Write: return "write";
    case HostCall::Close: return "close";
    case HostCall::Fsync: return "fsync";
    case HostCall::Stat: return "stat";
    case HostCall::Fstat: return "fstat";
    case HostCall::Futimens: return "futimens";
    case HostCall::Ftruncate: return "ftruncate";
    case HostCall::ListDirectory: return "listdirectory";
    case HostCall::Lseek: return "lseek";
    case HostCall::Openat: return "openat";
    case HostCall::Fstatat: return "fstatat";
    case HostCall::Renameat: return "renameat";
    case HostCall::Unlinkat: return "unlinkat";
    case HostCall::Fchmod: return "fchmod";
    case HostCall::Fchown: return "fchown";
    case HostCall::Flock: return "flock";
    case kReservation: return "fallocate";
  }
  return "?";
}

int CallLog::Count(HostCall call) const {
  return static_cast<int>(std::count_if(records_.begin(), records_.end(),
                                        [call](const CallRecord& record) { return record.call == call; }));
}

const CallRecord* CallLog::Nth(HostCall call, int nth) const {
  for (const CallRecord& record : records_) {
    if (record.call == call && --nth == 0) return &record;
  }
  return nullptr;
}

std::string CallLog::PathOf(int fd) const {
  const auto found = fdPaths_.find(fd);
  return found == fdPaths_.end() ? std::string() : found->second;
}

template <typename Result>
Result CallLog::Logged(CallRecord record, Result result, const int* error) {
  if (result == static_cast<Result>(-1)) {
    record.failed = true;
    record.error = *error;
  }
  records_.push_back(std::move(record));
  if (observer_) observer_(records_.back());
  return result;
}

int CallLog::Open(const std::string& path, int flags, mode_t mode, int* error) {
  const int fd = target_.Open(path, flags, mode, error);
  if (fd >= 0) fdPaths_[fd] = path;
  CallRecord record{HostCall::Open, path, fd, flags};
  return Logged(std::move(record), fd, error);
}

ssize_t CallLog::Read(int fd, void* buffer, size_t count, int* error) {
  return Logged(On(HostCall::Read, fd), target_.Read(fd, buffer, count, error), error);
}

ssize_t CallLog::Write(int fd, const void* buffer, size_t count, int* error) {
  CallRecord record = On(HostCall::Write, fd);
  const ssize_t put = target_.Write(fd, buffer, count, error);
  record.shortWrite = put >= 0 && static_cast<size_t>(put) < count;
  return Logged(std::move(record), put, error);
}

int CallLog::Close(int fd, int* error) {
  CallRecord record = On(HostCall::Close, fd);
  fdPaths_.erase(fd);  // released whatever the answer
  return Logged(std::move(record), target_.Close(fd, error), error);
}

int CallLog::Fsync(int fd, int* error) { return Logged(On(HostCall::Fsync, fd), target_.Fsync(fd, error), error); }

int CallLog::Stat(const std::string& path, struct stat* info, int* error) {
  return Logged(CallRecord{HostCall::Stat, path}, target_.Stat(path, info, error), error);
}

int CallLog::Fstat(int fd, struct stat* info, int* error) {
  return Logged(On(HostCall::Fstat, fd), target_.Fstat(fd, info, error), error);
}

int CallLog::Futimens(int fd, const struct timespec times[2], int* error) {
  return Logged(On(HostCall::Futimens, fd), target_.Futimens(fd, times, error), error);
}

int CallLog::Ftruncate(int fd, off_t length, int* error) {
  return Logged(On(HostCall::Ftruncate, fd), target_.Ftruncate(fd, length, error), error);
}

int CallLog::ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) {
  return Logged(CallRecord{HostCall::ListDirectory, path}, target_.ListDirectory(path, names, error), error);
}

off_t CallLog::Lseek(int fd, off_t offset, int whence, int* error) {
  return Logged(On(HostCall::Lseek, fd), target_.Lseek(fd, offset, whence, error), error);
}

int CallLog::Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) {
  const std::string path = PathIn(directory, name);
  const int fd = target_.Openat(directory, name, flags, mode, error);
  if (fd >= 0) fdPaths_[fd] = path;
  CallRecord record{HostCall::Openat, path, fd, flags};
  return Logged(std::move(record), fd, error);
}

int CallLog::Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) {
  return Logged(CallRecord{HostCall::Fstatat, PathIn(directory, name), directory},
                target_.Fstatat(directory, name, info, flags, error), error);
}

int CallLog::Renameat(int directory, const std::string& from, const std::string& to, int* error) {
  CallRecord record{HostCall::Renameat, PathIn(directory, to), directory};
  record.from = PathIn(directory, from);
  return Logged(std::move(record), target_.Renameat(directory, from, to, error), error);
}

int CallLog::Unlinkat(int directory, const std::string& name, int* error) {
  return Logged(CallRecord{HostCall::Unlinkat, PathIn(directory, name), directory},
                target_.Unlinkat(directory, name, error), error);
}

int CallLog::Fchmod(int fd, mode_t mode, int* error) {
  return Logged(On(HostCall::Fchmod, fd), target_.Fchmod(fd, mode, error), error);
}

int CallLog::Fchown(int fd, uid_t owner, gid_t group, int* error) {
  return Logged(On(HostCall::Fchown, fd), target_.Fchown(fd, owner, group, error), error);
}

int CallLog::Flock(int fd, int operation, int* error) {
  return Logged(On(HostCall::Flock, fd), target_.Flock(fd, operation, error), error);
}

// The layer's buffering is whatever the environment beneath offers.
size_t CallLog::ReadAheadBytes() { return target_.ReadAheadBytes(); }
bool CallLog::OffersWriteBehind() { return target_.OffersWriteBehind(); }

int CallLog::Fallocate(int fd, off_t offset, off_t length, int* error) {
  return Logged(On(kReservation, fd), target_.Fallocate(fd, offset, length, error), error);
}

}  // namespace reliability
