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

  // The two settings that let the DOS layer buffer like a disk cache. An
  // environment that does not override them offers no buffering, so every
  // DOS request stays one host call.
  //
  // How many bytes a read-only handle may read ahead in one host read
  // (0: none, each read request is one host read).
  virtual size_t ReadAheadBytes() { return 0; }
  // Whether write requests may wait in a buffer, in space reserved with
  // Fallocate beforehand (false: each write request is one host write).
  virtual bool OffersWriteBehind() { return false; }
};

// The real POSIX environment.
FileSystemEnv& PosixEnv();

// Passes every call, the buffering offers included, to another environment;
// a wrapper overrides only the calls it changes.
class ForwardingEnv : public FileSystemEnv {
 public:
  explicit ForwardingEnv(FileSystemEnv& target) : target_(target) {}

#define HOST_CALL(Name, text, Result, Parameters, Arguments, subject, tracking) \
  Result Name Parameters override { return target_.Name Arguments; }
#include "platform/dos/host_calls.def"
#undef HOST_CALL
  size_t ReadAheadBytes() override { return target_.ReadAheadBytes(); }
  bool OffersWriteBehind() override { return target_.OffersWriteBehind(); }

 protected:
  FileSystemEnv& target() { return target_; }

 private:
  FileSystemEnv& target_;
};

// Whether the real environment offers write-behind to the DOS layer. On by
// default (off when built with DRAVELT_WRITE_BEHIND=0): written blocks wait
// in space reserved beforehand and reach the file at the next request that
// could see it. Read-ahead is always offered.
void SetHostWriteBehind(bool on);
bool HostWriteBehind();

// The environment the DOS layer uses: the installed host's file system
// (platform/host/host.h), PosixEnv() when the host names none.
FileSystemEnv& Env();

}  // namespace platform
