/*
 * Wraps another file-system environment and makes chosen calls fail or write short. An intercepted
 * call first goes through Strikes, which counts it and advances the pending faults; a struck call
 * mostly returns at once, while the others go on to the target. Faults can be tied to a path, so
 * opens record which path each descriptor came from and closes drop that record. Space
 * reservations have their own fault list and counter, and take part only while buffering is on.
 */
#include "platform/dos/fault_env.h"

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// Result varies because the calls return int, ssize_t or off_t; each reports failure as -1.
template <typename Result>
Result Failing(int code, int* error) {
  *error = code;
  return static_cast<Result>(-1);
}

}  // namespace

FaultInjectingEnv::FaultInjectingEnv(FileSystemEnv& target) : target_(target) {}

void FaultInjectingEnv::FailNth(HostCall call, int nth, int error, const std::string& pathPart) {
  faults_.push_back({call, nth, error, 0, pathPart});
}

void FaultInjectingEnv::ShortWriteNth(int nth, size_t bytes, const std::string& pathPart) {
  faults_.push_back({HostCall::Write, nth, 0, bytes, pathPart});
}

// Reservations are counted apart from the host calls, so Count_ merely fills the field here. Such
// a fault must stay out of faults_, and Count_ must not reach Strikes, where it would index past
// the end of calls_.
void FaultInjectingEnv::FailFallocateNth(int nth, int error, const std::string& pathPart) {
  fallocateFaults_.push_back({HostCall::Count_, nth, error, 0, pathPart});
}

// The call counters keep their values; only pending faults go.
void FaultInjectingEnv::ClearFaults() {
  faults_.clear();
  fallocateFaults_.clear();
}

int FaultInjectingEnv::Calls(HostCall call) const { return calls_[static_cast<int>(call)]; }

// Pending faults keep their own countdowns, so a fault due in two calls is still due in two calls
// after a reset.
void FaultInjectingEnv::ResetCalls() {
  for (int& count : calls_) count = 0;
  fallocateCalls_ = 0;
}

// calls_ goes up for every call of the kind, whatever its path, while a fault counts down only on
// calls whose path contains its pathPart; an empty pathPart matches every path. With write faults
// set for nth 1 and 2, the first write strikes one and lowers the other from 2 to 1, so the second
// write fails as well.
bool FaultInjectingEnv::Strikes(HostCall call, const std::string& path, Fault* struck) {
  ++calls_[static_cast<int>(call)];
  bool strikes = false;
  // Every matching fault counts the call; of those due now, the first set wins.
  for (Fault& fault : faults_) {
    if (fault.call != call || path.find(fault.pathPart) == std::string::npos) continue;
    if (--fault.remaining == 0 && !strikes) {
      *struck = fault;
      strikes = true;
    }
  }
  // Removal waits until the loop is over because erasing inside it would invalidate the iteration.
  // Using <= 0 also drops a fault that was set with nth 0, which goes to -1 without striking.
  std::erase_if(faults_, [](const Fault& fault) { return fault.remaining <= 0; });
  return strikes;
}

// A descriptor that was not opened through this object gives the empty string, so only faults
// without a pathPart can strike it. The static string lets a reference be returned in that case
// too.
const std::string& FaultInjectingEnv::PathOf(int fd) const {
  static const std::string unknown;
  const auto found = fdPaths_.find(fd);
  return found == fdPaths_.end() ? unknown : found->second;
}

int FaultInjectingEnv::Open(const std::string& path, int flags, mode_t mode, int* error) {
  Fault fault;
  if (Strikes(HostCall::Open, path, &fault)) return Failing<int>(fault.error, error);
  const int fd = target_.Open(path, flags, mode, error);
  if (fd >= 0) fdPaths_[fd] = path;
  return fd;
}

ssize_t FaultInjectingEnv::Read(int fd, void* buffer, size_t count, int* error) {
  Fault fault;
  if (Strikes(HostCall::Read, PathOf(fd), &fault)) return Failing<ssize_t>(fault.error, error);
  return target_.Read(fd, buffer, count, error);
}

ssize_t FaultInjectingEnv::Write(int fd, const void* buffer, size_t count, int* error) {
  Fault fault;
  if (Strikes(HostCall::Write, PathOf(fd), &fault)) {
    // An error of 0 marks a short write. With 100 short bytes, a write of 512 passes 100 on to the
    // target, and a write of 40 goes through whole.
    if (fault.error != 0) return Failing<ssize_t>(fault.error, error);
    if (fault.shortBytes == 0) return 0;
    count = std::min(count, fault.shortBytes);
  }
  return target_.Write(fd, buffer, count, error);
}

int FaultInjectingEnv::Close(int fd, int* error) {
  Fault fault;
  const bool struck = Strikes(HostCall::Close, PathOf(fd), &fault);
  // The path is dropped after Strikes has matched on it and before the number is released, since
  // the host may give the same number to a different file.
  fdPaths_.erase(fd);
  // A failing close still releases the descriptor, as on the host.
  const int result = target_.Close(fd, error);
  if (struck) return Failing<int>(fault.error, error);
  return result;
}

int FaultInjectingEnv::Fsync(int fd, int* error) {
  Fault fault;
  if (Strikes(HostCall::Fsync, PathOf(fd), &fault)) return Failing<int>(fault.error, error);
  return target_.Fsync(fd, error);
}

int FaultInjectingEnv::Stat(const std::string& path, struct stat* info, int* error) {
  Fault fault;
  if (Strikes(HostCall::Stat, path, &fault)) return Failing<int>(fault.error, error);
  return target_.Stat(path, info, error);
}

int FaultInjectingEnv::Fstat(int fd, struct stat* info, int* error) {
  Fault fault;
  if (Strikes(HostCall::Fstat, PathOf(fd), &fault)) return Failing<int>(fault.error, error);
  return target_.Fstat(fd, info, error);
}

int FaultInjectingEnv::Futimens(int fd, const struct timespec times[2], int* error) {
  Fault fault;
  if (Strikes(HostCall::Futimens, PathOf(fd), &fault)) return Failing<int>(fault.error, error);
  return target_.Futimens(fd, times, error);
}

int FaultInjectingEnv::Ftruncate(int fd, off_t length, int* error) {
  Fault fault;
  if (Strikes(HostCall::Ftruncate, PathOf(fd), &fault)) return Failing<int>(fault.error, error);
  return target_.Ftruncate(fd, length, error);
}

int FaultInjectingEnv::ListDirectory(const std::string& path, std::vector<std::string>* names, int* error) {
  Fault fault;
  if (Strikes(HostCall::ListDirectory, path, &fault)) return Failing<int>(fault.error, error);
  return target_.ListDirectory(path, names, error);
}

off_t FaultInjectingEnv::Lseek(int fd, off_t offset, int whence, int* error) {
  Fault fault;
  if (Strikes(HostCall::Lseek, PathOf(fd), &fault)) return Failing<off_t>(fault.error, error);
  return target_.Lseek(fd, offset, whence, error);
}

// A directory opened as /tmp/x and the name BAK give /tmp/x/BAK, so a pathPart can match either
// the directory or the name.
std::string FaultInjectingEnv::PathIn(int directory, const std::string& name) const {
  return PathOf(directory) + "/" + name;
}

int FaultInjectingEnv::Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) {
  Fault fault;
  const std::string path = PathIn(directory, name);
  if (Strikes(HostCall::Openat, path, &fault)) return Failing<int>(fault.error, error);
  const int fd = target_.Openat(directory, name, flags, mode, error);
  if (fd >= 0) fdPaths_[fd] = path;
  return fd;
}

int FaultInjectingEnv::Fstatat(int directory, const std::string& name, struct stat* info, int flags, int* error) {
  Fault fault;
  if (Strikes(HostCall::Fstatat, PathIn(directory, name), &fault)) return Failing<int>(fault.error, error);
  return target_.Fstatat(directory, name, info, flags, error);
}

int FaultInjectingEnv::Renameat(int directory, const std::string& from, const std::string& to, int* error) {
  Fault fault;
  // Matching uses the new name; a pathPart found only in the old name does not count this call.
  if (Strikes(HostCall::Renameat, PathIn(directory, to), &fault)) return Failing<int>(fault.error, error);
  return target_.Renameat(directory, from, to, error);
}

int FaultInjectingEnv::Unlinkat(int directory, const std::string& name, int* error) {
  Fault fault;
  if (Strikes(HostCall::Unlinkat, PathIn(directory, name), &fault)) return Failing<int>(fault.error, error);
  return target_.Unlinkat(directory, name, error);
}

int FaultInjectingEnv::Fchmod(int fd, mode_t mode, int* error) {
  Fault fault;
  if (Strikes(HostCall::Fchmod, PathOf(fd), &fault)) return Failing<int>(fault.error, error);
  return target_.Fchmod(fd, mode, error);
}

int FaultInjectingEnv::Fchown(int fd, uid_t owner, gid_t group, int* error) {
  Fault fault;
  if (Strikes(HostCall::Fchown, PathOf(fd), &fault)) return Failing<int>(fault.error, error);
  return target_.Fchown(fd, owner, group, error);
}

int FaultInjectingEnv::Flock(int fd, int operation, int* error) {
  Fault fault;
  if (Strikes(HostCall::Flock, PathOf(fd), &fault)) return Failing<int>(fault.error, error);
  return target_.Flock(fd, operation, error);
}

size_t FaultInjectingEnv::ReadAheadBytes() { return buffering_ ? target_.ReadAheadBytes() : 0; }

int FaultInjectingEnv::Fallocate(int fd, off_t offset, off_t length, int* error) {
  // With buffering off, the refusal comes before the counter and the faults, so neither moves.
  if (!buffering_) return Failing<int>(EOPNOTSUPP, error);
  ++fallocateCalls_;
  const std::string& path = PathOf(fd);
  bool strikes = false;
  int struckError = 0;
  // Same countdown as in Strikes, without the test of the kind, because this list holds only
  // reservation faults.
  for (Fault& fault : fallocateFaults_) {
    if (path.find(fault.pathPart) == std::string::npos) continue;
    if (--fault.remaining == 0 && !strikes) {
      struckError = fault.error;
      strikes = true;
    }
  }
  std::erase_if(fallocateFaults_, [](const Fault& fault) { return fault.remaining <= 0; });
  if (strikes) return Failing<int>(struckError, error);
  return target_.Fallocate(fd, offset, length, error);
}

}  // namespace platform
