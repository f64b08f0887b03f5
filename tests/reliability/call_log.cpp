#include "tests/reliability/call_log.h"

#include <algorithm>

namespace reliability {

using platform::HostCall;

const char* CallName(HostCall call) {
  switch (call) {
    case HostCall::Open: return "open";
    case HostCall::Read: return "read";
    case HostCall::Write: return "write";
    case HostCall::Close: return "close";
    case HostCall::Fsync: return "fsync";
    case HostCall::Stat: return "stat";
    case HostCall::Fstat: return "fstat";
    case HostCall::Futimens: return "futimens";
    case HostCall::Ftruncate: return "ftruncate";
    case HostCall::ListDirectory: return "listdirectory";
    case HostCall::Lseek: return "lseek";
    case HostCall::Fallocate: return "fallocate";
    case HostCall::CurrentDirectory: return "getcwd";
    case HostCall::Lstat: return "lstat";
    case HostCall::Fcntl: return "fcntl";
    case HostCall::Poll: return "poll";
    case HostCall::Openat: return "openat";
    case HostCall::Fstatat: return "fstatat";
    case HostCall::Renameat: return "renameat";
    case HostCall::Unlinkat: return "unlinkat";
    case HostCall::Linkat: return "linkat";
    case HostCall::Fchmod: return "fchmod";
    case HostCall::Fchown: return "fchown";
    case HostCall::Flock: return "flock";
    case HostCall::SyncFileRange: return "syncfilerange";
    case HostCall::Count_: break;
  }
  return "?";
}

int CallLog::Count(HostCall call) const {
  return static_cast<int>(std::count_if(records_.begin(), records_.end(),
                                        [call](const CallRecord& record) { return record.call == call; }));
}

const CallRecord* CallLog::Nth(HostCall call, int nth) const {
  for (const CallRecord& record : records_) {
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
