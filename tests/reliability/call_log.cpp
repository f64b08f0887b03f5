/*
 * Turns each finished host call into a record, kept in call order, which the counting and lookup
 * functions search by kind.
 */
#include "tests/reliability/call_log.h"

#include <algorithm>

#include "platform/dos/testing/host_call_names.h"

namespace reliability {

using platform::HostCall;

const char* CallName(HostCall call) { return platform::testing::HostCallName(call); }

int CallLog::Count(HostCall call) const {
  return static_cast<int>(std::count_if(records_.begin(), records_.end(),
                                        [call](const CallRecord& record) { return record.call == call; }));
}

const CallRecord* CallLog::Nth(HostCall call, int nth) const {
  for (const CallRecord& record : records_) {
    // The countdown moves only on calls of the wanted kind: with nth 2, the first match leaves 1
    // and the second reaches 0.
    if (record.call == call && --nth == 0) return &record;
  }
  return nullptr;
}

void CallLog::After(const platform::testing::CallOutcome& outcome) {
  records_.push_back({outcome.call, outcome.path, outcome.fd, outcome.flags, outcome.failed, outcome.error,
                      outcome.shortWrite, outcome.from});
  if (observer_) observer_(records_.back());
}

}  // namespace reliability
