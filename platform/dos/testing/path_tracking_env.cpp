/*
 * Shows each host call to a derived environment through Before, which may refuse it or shorten a
 * write, and again through After with the outcome. The wrappers come from host_calls.def, whose
 * last column chooses between Pass, PassSurely and code written out by hand. Opens, writes and
 * closes are by hand because they carry flags or short counts, or change the shared map fdPaths_.
 * An open fills that map, a close empties its entry, and calls made on a descriptor in between are
 * named from it.
 */
#include "platform/dos/testing/path_tracking_env.h"

#include <algorithm>

namespace platform::testing {

const std::string& PathTrackingEnv::PathOf(int fd) const {
  // Static, so that an unknown descriptor can be answered by reference too. A reference to a known
  // path lasts only until its entry is erased.
  static const std::string unknown;
  const auto found = fdPaths_.find(fd);
  return found == fdPaths_.end() ? unknown : found->second;
}

template <typename Result, typename Call>
Result PathTrackingEnv::Pass(HostCall call, const Subject& subject, int* error, Call passOn) {
  const Verdict verdict = Before(call, subject.path);
  Result result;
  // A refused call never reaches the wrapped environment: passOn is not run, and the caller gets
  // -1 with the verdict's errno.
  if (verdict.error != 0) {
    *error = verdict.error;
    result = static_cast<Result>(-1);
  } else {
    result = passOn();
  }
  // The value -1, in whatever type the call returns, is the one mark of failure. *error is read
  // only then, since a successful call need not have set it.
  const bool failed = result == static_cast<Result>(-1);
  After({call, subject.path, subject.fd, 0, failed, failed ? *error : 0, false, subject.from});
  return result;
}

template <typename Result, typename Call>
Result PathTrackingEnv::PassSurely(HostCall call, const Subject& subject, Call passOn) {
  Before(call, subject.path);  // counted; there is no failure to give it
  const Result result = passOn();
  After({call, subject.path, subject.fd, 0, false, 0, false, subject.from});
  return result;
}

// The calls the table leaves to the wrappers below (tracking Own) need code of their own.
#define TRACKED_Own(Name, Result, Parameters, Arguments, subject)
// The lambda names ForwardingEnv:: explicitly: a plain virtual call would come back to this same
// override and never end. The table's parameter list has to call its errno pointer `error`, as the
// body uses that name.
#define TRACKED_Plain(Name, Result, Parameters, Arguments, subject)                                   \
  Result PathTrackingEnv::Name Parameters {                                                         \
    return Pass<Result>(HostCall::Name, subject, error, [&] { return ForwardingEnv::Name Arguments; }); \
  }
#define TRACKED_Sure(Name, Result, Parameters, Arguments, subject)                                      \
  Result PathTrackingEnv::Name Parameters {                                                           \
    return PassSurely<Result>(HostCall::Name, subject, [&] { return ForwardingEnv::Name Arguments; }); \
  }
// The tracking word is pasted into a macro name, so Plain expands TRACKED_Plain; a word without
// such a macro does not produce a wrapper.
#define HOST_CALL(Name, text, Result, Parameters, Arguments, subject, tracking) \
  TRACKED_##tracking(Name, Result, Parameters, Arguments, subject)
#include "platform/dos/host_calls.def"
#undef HOST_CALL
#undef TRACKED_Sure
#undef TRACKED_Plain
#undef TRACKED_Own

// An open that succeeds: its descriptor's path is known from then on.
// A descriptor opened again through the process's descriptor table stands
// for the file of the descriptor it names.
std::string PathTrackingEnv::Tracked(const std::string& path) const {
  constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";
  if (!path.starts_with(kOwnDescriptors)) return path;
  const std::string number = path.substr(kOwnDescriptors.size());
  // Only a bare number counts: "/proc/self/fd/7" gives descriptor 7's path, while
  // "/proc/self/fd/7/x" or an empty number is returned as it was given.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return path;
  const auto known = fdPaths_.find(std::stoi(number));
  return known == fdPaths_.end() ? path : known->second;
}

int PathTrackingEnv::Open(const std::string& given, int flags, mode_t mode, int* error) {
  const std::string path = Tracked(given);
  const Verdict verdict = Before(HostCall::Open, path);
  int fd = -1;
  if (verdict.error != 0) {
    *error = verdict.error;
  } else {
    // The host gets the path as given and resolves it itself; the tracked one is only for the
    // wrapper and the map.
    fd = ForwardingEnv::Open(given, flags, mode, error);
  }
  // Recorded before After runs, so PathOf already knows the new descriptor there. Assigning also
  // replaces an entry left under a reused number.
  if (fd >= 0) fdPaths_[fd] = path;
  After({HostCall::Open, path, fd, flags, fd < 0, fd < 0 ? *error : 0, false});
  return fd;
}

int PathTrackingEnv::Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) {
  const std::string path = PathIn(directory, name);
  const Verdict verdict = Before(HostCall::Openat, path);
  int fd = -1;
  if (verdict.error != 0) {
    *error = verdict.error;
  } else {
    fd = ForwardingEnv::Openat(directory, name, flags, mode, error);
  }
  if (fd >= 0) fdPaths_[fd] = path;
  After({HostCall::Openat, path, fd, flags, fd < 0, fd < 0 ? *error : 0, false});
  return fd;
}

// A write may also be cut short, putting down fewer bytes than asked.
ssize_t PathTrackingEnv::Write(int fd, const void* buffer, size_t count, int* error) {
  const Verdict verdict = Before(HostCall::Write, PathOf(fd));
  ssize_t put = -1;
  if (verdict.error != 0) {
    *error = verdict.error;
  } else if (verdict.shortBytes && *verdict.shortBytes == 0) {
    put = 0;
  } else {
    // With count 512 and shortBytes 100, the host is asked for 100, and the outcome is marked
    // short because 100 < 512. A write the host itself cuts short is marked the same way.
    const size_t asked = verdict.shortBytes ? std::min(count, *verdict.shortBytes) : count;
    put = ForwardingEnv::Write(fd, buffer, asked, error);
  }
  const bool shortWrite = put >= 0 && static_cast<size_t>(put) < count;
  After({HostCall::Write, PathOf(fd), fd, 0, put < 0, put < 0 ? *error : 0, shortWrite});
  return put;
}

template <typename Call>
int PathTrackingEnv::TrackClose(HostCall call, int fd, int* error, Call passOn) {
  // A copy, not a reference: PathOf answers from the map, and the erase below would leave After
  // with a dangling path.
  const std::string path = PathOf(fd);
  const Verdict verdict = Before(call, path);
  // Forgotten before the host closes it, because from then on the number may be given to another
  // open, whose entry must not be erased.
  fdPaths_.erase(fd);
  // A failing close still releases the descriptor, as on the host.
  int result = passOn();
  if (verdict.error != 0) {
    *error = verdict.error;
    result = -1;
  }
  After({call, path, fd, 0, result != 0, result != 0 ? *error : 0, false});
  return result;
}

int PathTrackingEnv::Close(int fd, int* error) {
  return TrackClose(HostCall::Close, fd, error, [&] { return ForwardingEnv::Close(fd, error); });
}

int PathTrackingEnv::CloseInBackground(int fd, int* error) {
  return TrackClose(HostCall::CloseInBackground, fd, error,
                    [&] { return ForwardingEnv::CloseInBackground(fd, error); });
}

}  // namespace platform::testing
