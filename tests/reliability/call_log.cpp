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
    case HostCall::Lstat: return "lstat";
    case HostCall::Fcntl: return "fcntl";
    case HostCall::Poll: return "poll";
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

int CallLog::Lstat(const std::string& path, struct stat* info, int* error) {
  return Logged(CallRecord{HostCall::Lstat, path}, target_.Lstat(path, info, error), error);
}

int CallLog::Fcntl(int fd, int command, int argument, int* error) {
  return Logged(On(HostCall::Fcntl, fd), target_.Fcntl(fd, command, argument, error), error);
}

int CallLog::Poll(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds, int* error) {
  const int fd = count > 0 ? descriptors[0].fd : -1;
  return Logged(On(HostCall::Poll, fd), target_.Poll(descriptors, count, timeoutMilliseconds, error), error);
}

// The layer's buffering is whatever the environment beneath offers.
size_t CallLog::ReadAheadBytes() { return target_.ReadAheadBytes(); }
bool CallLog::OffersWriteBehind() { return target_.OffersWriteBehind(); }

int CallLog::Fallocate(int fd, off_t offset, off_t length, int* error) {
  return Logged(On(kReservation, fd), target_.Fallocate(fd, offset, length, error), error);
}

}  // namespace reliability
