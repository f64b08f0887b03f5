/*
 * Stands between a run and CallLog, changing the directory, failing calls or refusing opens on the
 * way. An open first triggers the test's pending actions, is then judged against what the name
 * holds at that moment, and goes on to CallLog only if Refuses lets it pass. Before chooses the
 * injected failures, and After fires the later actions once the call is on record. Positions count
 * from Records(), so the first call is 0.
 */
#include "tests/reliability/hostile_env.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "tests/reliability/backup_guard.h"

namespace reliability {

using platform::HostCall;

namespace {

const char* KindOf(const struct stat& found) {
  if (S_ISFIFO(found.st_mode)) return "a FIFO";
  if (S_ISCHR(found.st_mode)) return "a character device";
  if (S_ISBLK(found.st_mode)) return "a block device";
  if (S_ISSOCK(found.st_mode)) return "a socket";
  if (S_ISDIR(found.st_mode)) return "a directory";
  return "a regular file";
}

// O_TRUNC counts even with O_RDONLY, because such an open can still cut the file.
bool OpensForWriting(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0; }

}  // namespace

bool Names(const std::string& path, const std::string& fileName) { return FileNameOf(path) == fileName; }
bool Names(const CallRecord& record, const std::string& fileName) { return Names(record.path, fileName); }

bool LooksUpAName(HostCall call) {
  return call == HostCall::Open || call == HostCall::Openat || call == HostCall::Stat || call == HostCall::Lstat ||
         call == HostCall::Fstatat;
}

void HostileEnv::ActBefore(Upcoming when, std::function<void()> action) {
  before_.push_back({std::move(when), std::move(action)});
}

void HostileEnv::ActAfter(Made when, std::function<void()> action) {
  after_.push_back({std::move(when), std::move(action)});
}

void HostileEnv::FailWhen(Upcoming when, int error) { failures_.emplace_back(std::move(when), error); }

void HostileEnv::FailAt(size_t index, int error) {
  // The index is captured by value because the predicate is stored and outlives this call.
  FailWhen([index](HostCall, const std::string&, size_t at) { return at == index; }, error);
}

void HostileEnv::Protect(const std::string& path) {
  struct stat found {};
  // Kept by device and inode, so the file stays protected under another hard link or after a
  // rename. A path that cannot be examined adds nothing.
  if (::stat(path.c_str(), &found) == 0) protected_.insert({found.st_dev, found.st_ino});
}

bool HostileEnv::Refuses(const std::string& path, int flags, bool exists, const struct stat& found) {
  std::string why;
  // Asked first and without regard to `exists`, since O_CREAT matters most when the name is
  // absent. Only the last part of the path counts, whatever the directory.
  if ((flags & O_CREAT) != 0 && guardedNames_.contains(FileNameOf(path))) {
    why = "opened the listing's name with O_CREAT";
  } else if (exists && OpensForWriting(flags) && !S_ISREG(found.st_mode) && !S_ISDIR(found.st_mode)) {
    why = std::string("opened ") + KindOf(found) + " for writing";
  } else if (exists && OpensForWriting(flags) && protected_.contains({found.st_dev, found.st_ino})) {
    why = "opened a protected file for writing";
  } else if (exists && S_ISFIFO(found.st_mode) && (flags & O_NONBLOCK) == 0) {
    // Only opens for reading get this far: a FIFO opened for writing was caught above, with or
    // without O_NONBLOCK.
    why = "opened a FIFO in a way that waits for its other end";
  }
  if (why.empty()) return false;
  violations_.push_back(why + ": " + path);
  return true;
}

void HostileEnv::RunActionsBefore(HostCall call, const std::string& path) {
  const size_t index = Records().size();
  for (Before_& step : before_) {
    if (step.done || !step.when(call, path, index)) continue;
    // Marked before the action runs, so a step cannot fire twice, even if the same call is offered
    // here again.
    step.done = true;
    step.action();
  }
}

int HostileEnv::Open(const std::string& path, int flags, mode_t mode, int* error) {
  // What the test does right before the open is done before it is judged.
  RunActionsBefore(HostCall::Open, path);
  struct stat found {};
  // Looks the way the open itself will: through a symbolic link unless O_NOFOLLOW is set, so a
  // link to a FIFO is judged as the FIFO.
  const bool exists = ((flags & O_NOFOLLOW) != 0 ? ::lstat(path.c_str(), &found) : ::stat(path.c_str(), &found)) == 0;
  if (Refuses(path, flags, exists, found)) {
    *error = EACCES;
    return -1;
  }
  return CallLog::Open(path, flags, mode, error);
}

int HostileEnv::Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) {
  struct stat found {};
  // Predicates and violations get the joined path, such as "aside" and "SECOND" giving
  // "aside/SECOND"; the calls themselves keep the descriptor and bare name.
  const std::string shown = PathOf(directory).empty() ? name : PathOf(directory) + "/" + name;
  RunActionsBefore(HostCall::Openat, shown);
  const int follow = (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
  const bool exists = ::fstatat(directory, name.c_str(), &found, follow) == 0;
  if (Refuses(shown, flags, exists, found)) {
    *error = EACCES;
    return -1;
  }
  return CallLog::Openat(directory, name, flags, mode, error);
}

HostileEnv::Verdict HostileEnv::Before(HostCall call, const std::string& path) {
  // Actions come before the failures, so they happen even when the call is then made to fail.
  RunActionsBefore(call, path);
  const size_t index = Records().size();
  for (const auto& [when, error] : failures_) {
    // The first match in the order added decides the error; later predicates are not asked.
    if (when(call, path, index)) return {.error = error, .shortBytes = std::nullopt};
  }
  return {};
}

void HostileEnv::After(const platform::testing::CallOutcome& outcome) {
  // Must come first: it adds the record that back() and size() - 1 rely on below. With five
  // records, the call just made is at index 4.
  CallLog::After(outcome);
  const size_t index = Records().size() - 1;
  for (After_& step : after_) {
    if (step.done || !step.when(Records().back(), index)) continue;
    step.done = true;
    step.action();
  }
}

}  // namespace reliability
