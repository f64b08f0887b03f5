// The base of the test environments that wrap another one: passes every call
// on, knows the path each descriptor was opened from, and shows each call
// to the wrapper twice, before (where it may make the call fail or write
// short) and after (with its outcome). A wrapper overrides those two. Its
// wrapping of every call is made from host_calls.def, so a call in the
// table cannot pass here unseen.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "platform/dos/host_fs.h"

namespace platform::testing {

struct CallOutcome {
  HostCall call;
  const std::string& path;  // the path, or the one the descriptor was opened from
  int fd = -1;              // the descriptor the call used or an open gave
  int flags = 0;            // an open's flags
  bool failed = false;
  int error = 0;            // errno of a failed call
  bool shortWrite = false;  // a write that put down fewer bytes than asked
  std::string from = {};    // a rename: the path renamed (`path` is the one renamed over)
};

class PathTrackingEnv : public ForwardingEnv {
 public:
  explicit PathTrackingEnv(FileSystemEnv& target) : ForwardingEnv(target) {}

  // The path `fd` was opened from ("" when it was not opened here).
  const std::string& PathOf(int fd) const;
  // The path a call names, with /proc/self/fd/N taken as descriptor N's.
  std::string Tracked(const std::string& path) const;
  // Descriptors opened through this environment and not closed yet.
  size_t OpenDescriptors() const { return fdPaths_.size(); }

#define HOST_CALL(Name, text, Result, Parameters, Arguments, subject, tracking) Result Name Parameters override;
#include "platform/dos/host_calls.def"
#undef HOST_CALL

 protected:
  // What happens to a call instead of (or beside) passing it on.
  struct Verdict {
    int error = 0;                     // not 0: the call fails with this errno
    std::optional<size_t> shortBytes;  // a write puts down at most this many bytes
  };
  virtual Verdict Before(HostCall /*call*/, const std::string& /*path*/) { return {}; }
  virtual void After(const CallOutcome& /*outcome*/) {}

 private:
  // What a call works on, as the wrapper is shown it (the subjects of host_calls.def).
  struct Subject {
    std::string path;
    int fd = -1;
    std::string from = {};
  };
  Subject OnPath(const std::string& path) const { return {path, -1, {}}; }
  Subject OnFd(int fd) const { return {PathOf(fd), fd, {}}; }
  // A name relative to an open directory: the path the directory was opened from and the name.
  Subject InDirectory(int directory, const std::string& name) const { return {PathIn(directory, name), directory, {}}; }
  Subject Renamed(int directory, const std::string& from, const std::string& to) const {
    return {PathIn(directory, to), directory, PathIn(directory, from)};
  }
  Subject OnNothing() const { return {{}, -1, {}}; }
  std::string PathIn(int directory, const std::string& name) const { return PathOf(directory) + "/" + name; }

  // A call that can fail: shown before, failed or passed on, shown after.
  template <typename Result, typename Call>
  Result Pass(HostCall call, const Subject& subject, int* error, Call passOn);
  // A call that cannot fail: shown before and after, always passed on.
  template <typename Result, typename Call>
  Result PassSurely(HostCall call, const Subject& subject, Call passOn);
  // A close of either kind: the descriptor's path is forgotten, failed or not.
  template <typename Call>
  int TrackClose(HostCall call, int fd, int* error, Call passOn);

  std::map<int, std::string> fdPaths_;
};

}  // namespace platform::testing
