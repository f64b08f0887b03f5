// A file-system environment for tests: passes every call to another one,
// counts the calls of each kind, and makes chosen calls fail.
//
// The test build of the program (tests/fault_program/) reads the same faults
// from the environment variable DRAVELT_FAULTS (see fault_text.h):
//
//   DRAVELT_FAULTS="write:3:ENOSPC,open:2:EACCES@LISTING,shortwrite:1:100@BAK,fsync:2+:EIO"
#pragma once

#include <string>
#include <vector>

#include "platform/dos/testing/path_tracking_env.h"

namespace platform {

class FaultInjectingEnv : public testing::PathTrackingEnv {
 public:
  explicit FaultInjectingEnv(FileSystemEnv& target = PosixEnv()) : PathTrackingEnv(target) {}

  // The nth call (1-based, counted from now) of `call` fails with `error`.
  // With `pathFragment` set, only calls on paths (or on fds opened from paths)
  // that contain it are counted. Each fault strikes once; when two fall on
  // the same call, the one set first strikes and the other is dropped.
  // A call that cannot fail on the host (testing::HostCallCanFail) is
  // refused with std::invalid_argument.
  void FailNth(HostCall call, int nth, int error, const std::string& pathFragment = "");
  // From the nth call (1-based, counted from now) of `call` on, every one
  // that matches fails with `error`, as a full disk stays full: the fault is
  // never used up. The same rules otherwise as FailNth (a once-only fault set
  // earlier strikes in its place on the call it is due).
  void FailFrom(HostCall call, int nth, int error, const std::string& pathFragment = "");
  // The nth write writes only `bytes` bytes (a short write, as on a full disk).
  void ShortWriteNth(int nth, size_t bytes, const std::string& pathFragment = "");
  // The nth write writes only `bytes` bytes, and every later one that
  // matches fails with ENOSPC: the disk filled up at that write and stays full.
  void ShortWriteFrom(int nth, size_t bytes, const std::string& pathFragment = "");
  // From the nth read on, every read waits `milliseconds` first and then
  // reads: a run made as slow as a test needs, so that a signal sent while it
  // shows its progress falls inside it however fast the program gets.
  void SlowReadsFrom(int nth, int milliseconds, const std::string& pathFragment = "");
  void ClearFaults();

  // Where no caches stand over this environment (platform::NoCaches()),
  // every DOS request is exactly one host call and the nth call of a kind is
  // the nth request. Beneath buffered files, their reservations are
  // counted and can be made to fail.
  // The nth reservation (1-based, counted from now) fails with `error`.
  void FailFallocateNth(int nth, int error, const std::string& pathFragment = "");
  // Reservations asked for.
  int FallocateCalls() const { return Calls(HostCall::Fallocate); }
  // Calls of a kind since construction (or the last ResetCalls()).
  int Calls(HostCall call) const { return calls_[static_cast<int>(call)]; }
  void ResetCalls();

 protected:
  // Counts the call and takes out the fault that strikes it, if any.
  Verdict Before(HostCall call, const std::string& path) override;

 private:
  struct Fault {
    HostCall call;
    int remaining;       // matching calls still to pass before this one strikes
    int error;           // errno of a failing call; 0 for a short write
    size_t shortBytes;   // bytes a short write puts down
    std::string pathFragment;
    int slowMilliseconds = 0;  // a slowed read: every one from the nth on waits this long
    bool persistent = false;   // strikes every matching call from the nth on
    bool struck = false;       // a persistent fault that has struck once
  };

  std::vector<Fault> faults_;
  int calls_[static_cast<int>(HostCall::Count_)] = {};
};

}  // namespace platform
