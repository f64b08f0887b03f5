// The host file-system calls beneath the DOS layer, behind one interface so
// that a host can put another environment (a test's fault-injecting or
// in-memory one) in place of the real one.
// The calls are listed once, in host_calls.def.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

// Every host call, by the name of its member (the rows of host_calls.def).
enum class HostCall {
#define HOST_CALL(Name, text, Result, Parameters, Arguments, subject, tracking) Name,
#include "platform/dos/host_calls.def"
#undef HOST_CALL
  Count_
};

class FileSystemEnv {
 public:
  FileSystemEnv() = default;
  // An environment stands for one file system (and a wrapper for one
  // target, with what it has learnt of it): never copied.
  FileSystemEnv(const FileSystemEnv&) = delete;
  FileSystemEnv& operator=(const FileSystemEnv&) = delete;
  virtual ~FileSystemEnv() = default;

  // The host calls, each documented in host_calls.def.
#define HOST_CALL(Name, text, Result, Parameters, Arguments, subject, tracking) virtual Result Name Parameters = 0;
#include "platform/dos/host_calls.def"
#undef HOST_CALL
};

// The real POSIX environment.
FileSystemEnv& PosixEnv();

// Passes every call to another environment; a wrapper overrides only the
// calls it changes.
class ForwardingEnv : public FileSystemEnv {
 public:
  explicit ForwardingEnv(FileSystemEnv& target) : target_(&target) {}

#define HOST_CALL(Name, text, Result, Parameters, Arguments, subject, tracking) \
  Result Name Parameters override { return target_->Name Arguments; }
#include "platform/dos/host_calls.def"
#undef HOST_CALL

 protected:
  FileSystemEnv& target() { return *target_; }

 private:
  FileSystemEnv* target_;
};

// The environment the DOS layer uses: the top of the installed host's stack
// of file-system layers (platform/host/file_system_stack.h). These two are
// defined by the host (platform/host/host.cpp); the layer knows no more of it.
FileSystemEnv& Env();
// Whether a host, and so a file system, is installed.
bool EnvInstalled();

}  // namespace platform
