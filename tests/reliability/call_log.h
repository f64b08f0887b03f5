// A file-system environment that passes every call on and keeps a log of
// them: which call, on which path, and how it ended. The sweep reads the log
// of a clean run to know how many calls of each kind there are to fail, and
// the log of a faulted run to know which call the fault struck.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dos/testing/path_tracking_env.h"

namespace reliability {

// A space reservation (fallocate).
constexpr platform::HostCall kReservation = platform::HostCall::Fallocate;

struct CallRecord {
  platform::HostCall call;
  std::string path;         // the path, or the path the descriptor was opened from
                            // (a rename: the path renamed over)
  int fd = -1;              // the descriptor the call used or an open gave
  int flags = 0;            // an open's flags
  bool failed = false;
  int error = 0;            // errno of a failed call
  bool shortWrite = false;  // a write that put down fewer bytes than asked
  std::string from = {};    // a rename: the path renamed
};

// The kind as fault texts spell it (platform::testing::HostCallName).
const char* CallName(platform::HostCall call);

class CallLog : public platform::testing::PathTrackingEnv {
 public:
  explicit CallLog(platform::FileSystemEnv& target) : PathTrackingEnv(target) {}

  const std::vector<CallRecord>& Records() const { return records_; }
  int Count(platform::HostCall call) const;
  // The nth (1-based) call of a kind; nullptr when the run made fewer.
  const CallRecord* Nth(platform::HostCall call, int nth) const;
  // Called with every record as soon as its call has returned.
  void SetObserver(std::function<void(const CallRecord&)> observer) { observer_ = std::move(observer); }

 protected:
  void After(const platform::testing::CallOutcome& outcome) override;

 private:
  std::vector<CallRecord> records_;
  std::function<void(const CallRecord&)> observer_;
};

}  // namespace reliability
