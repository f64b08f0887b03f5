// A file-system environment for whole runs in a directory that someone
// else changes while the run goes on. It logs every call (a CallLog), lets
// the test act right before or right after a chosen call, or make one call
// fail, and it refuses, and writes down, the opens a run must never make
// whatever the directory holds at that moment:
//  - an open for writing of anything but a regular file (a FIFO, a device,
//    a socket) or of a protected file (someone else's, named by the test);
//  - an open with O_CREAT of a guarded name (the listing's);
//  - an open of a FIFO that may wait for its other end (no O_NONBLOCK).
// A refused open fails with EACCES, so the run goes on unharmed and the
// test fails on the record instead of hanging or writing through.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/reliability/call_log.h"

namespace reliability {

class HostileEnv : public CallLog {
 public:
  explicit HostileEnv(platform::FileSystemEnv& target) : CallLog(target) {}

  // A call as the test sees it before it is made: what, on which path, and
  // its position in Records() once it is made.
  using Upcoming = std::function<bool(platform::HostCall call, const std::string& path, size_t index)>;
  // A call as it was made.
  using Made = std::function<bool(const CallRecord& record, size_t index)>;

  // `action` runs once, right before the first call `when` picks.
  void ActBefore(Upcoming when, std::function<void()> action);
  // `action` runs once, right after the first call `when` picks.
  void ActAfter(Made when, std::function<void()> action);
  // Every call `when` picks fails with `error` instead of being made.
  void FailWhen(Upcoming when, int error);
  // The call at position `index` of Records() fails with `error`.
  void FailAt(size_t index, int error);

  // The file now at `path` (followed) may never be opened for writing.
  void Protect(const std::string& path);
  // No open with O_CREAT may name `fileName` (the last part of a path).
  void GuardName(const std::string& fileName) { guardedNames_.insert(fileName); }
  // What the run tried that it must not, in order; empty when all is well.
  const std::vector<std::string>& Violations() const { return violations_; }

  int Open(const std::string& path, int flags, mode_t mode, int* error) override;
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override;

 protected:
  Verdict Before(platform::HostCall call, const std::string& path) override;
  void After(const platform::testing::CallOutcome& outcome) override;

 private:
  // Whether an open of what `found` describes (its stat, when `exists`)
  // with `flags` at `path` is one of the forbidden ones; written down if so.
  bool Refuses(const std::string& path, int flags, bool exists, const struct stat& found);
  void RunActionsBefore(platform::HostCall call, const std::string& path);

  struct Before_ {
    Upcoming when;
    std::function<void()> action;
    bool done = false;
  };
  struct After_ {
    Made when;
    std::function<void()> action;
    bool done = false;
  };
  std::vector<Before_> before_;
  std::vector<After_> after_;
  std::vector<std::pair<Upcoming, int>> failures_;
  std::set<std::pair<dev_t, ino_t>> protected_;
  std::set<std::string> guardedNames_;
  std::vector<std::string> violations_;
};

// Whether a record names the file `fileName` itself (by name or through a
// descriptor opened from it), not a file whose name only begins so.
bool Names(const CallRecord& record, const std::string& fileName);
bool Names(const std::string& path, const std::string& fileName);

// The calls that look a name up: opens and stats by name.
bool LooksUpAName(platform::HostCall call);

}  // namespace reliability
