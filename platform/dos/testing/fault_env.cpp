/*
 * Keeps a list of planned faults and consults it on each host call. The setters append to the
 * list; Before counts the call, counts down the faults that match it and answers with a verdict
 * holding an error, a short byte count or neither. The order of the list matters, because the
 * earliest fault due wins.
 */
#include "platform/dos/testing/fault_env.h"

#include <time.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/dos/testing/host_call_names.h"

namespace platform {

void FaultInjectingEnv::FailNth(HostCall call, int nth, int error, const std::string& pathFragment) {
  if (!testing::HostCallCanFail(call)) {
    throw std::invalid_argument(std::string("a fault cannot strike ") + testing::HostCallName(call));
  }
  faults_.push_back({call, nth, error, 0, pathFragment});
}

void FaultInjectingEnv::FailFrom(HostCall call, int nth, int error, const std::string& pathFragment) {
  FailNth(call, nth, error, pathFragment);
  // FailNth has just appended this fault, or thrown before reaching here, so back() is the right
  // one.
  faults_.back().persistent = true;
}

void FaultInjectingEnv::ShortWriteFrom(int nth, size_t bytes, const std::string& pathFragment) {
  ShortWriteNth(nth, bytes, pathFragment);
  faults_.back().persistent = true;
}

void FaultInjectingEnv::ShortWriteNth(int nth, size_t bytes, const std::string& pathFragment) {
  // Error 0 is what marks a short write when Before picks its verdict.
  faults_.push_back({HostCall::Write, nth, 0, bytes, pathFragment});
}

void FaultInjectingEnv::SlowReadsFrom(int nth, int milliseconds, const std::string& pathFragment) {
  faults_.push_back({HostCall::Read, nth, 0, 0, pathFragment, milliseconds});
}

void FaultInjectingEnv::FailFallocateNth(int nth, int error, const std::string& pathFragment) {
  faults_.push_back({HostCall::Fallocate, nth, error, 0, pathFragment});
}

void FaultInjectingEnv::ClearFaults() {
  faults_.clear();
}

void FaultInjectingEnv::ResetCalls() {
  for (int& count : calls_) count = 0;
}

FaultInjectingEnv::Verdict FaultInjectingEnv::Before(HostCall call, const std::string& path) {
  ++calls_[static_cast<int>(call)];
  Verdict verdict;
  bool strikes = false;
  // Every matching fault counts the call; of those due now, the first set wins.
  for (Fault& fault : faults_) {
    if (fault.call != call || path.find(fault.pathFragment) == std::string::npos) continue;
    if (fault.slowMilliseconds > 0) {
      // Stops at 1 instead of 0: with nth 3, two reads pass and the third and all later matching
      // ones wait.
      if (fault.remaining > 1) {
        --fault.remaining;
      } else {
        timespec wait{fault.slowMilliseconds / 1000, (fault.slowMilliseconds % 1000) * 1'000'000L};
        // An interrupted sleep leaves the time still to go in `wait`, so the loop sleeps only the
        // rest.
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
      }
      continue;
    }
    if (fault.remaining > 0) --fault.remaining;
    // A once-only fault that comes due behind another has reached 0 here and is erased below
    // without striking.
    if (fault.remaining > 0 || strikes) continue;
    // Due now, and no fault set before it strikes this call.
    strikes = true;
    if (fault.persistent && fault.struck && fault.error == 0) {
      verdict.error = ENOSPC;  // the write that filled the disk was short; the rest find no room
    } else {
      verdict.error = fault.error;
      if (fault.error == 0) verdict.shortBytes = fault.shortBytes;
    }
    fault.struck = true;
  }
  std::erase_if(faults_, [](const Fault& fault) {
    return fault.remaining <= 0 && fault.slowMilliseconds == 0 && !fault.persistent;
  });
  return verdict;
}

}  // namespace platform
