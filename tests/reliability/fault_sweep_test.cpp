// The fault sweep: every run of the table is made once cleanly, counting
// its host calls, and then once per host call and per fault with that one
// call failing. After each run nothing of a listing may be lost, at any
// moment (BackupGuard) or at the end; every listing is as it was or wholly
// cleaned and every backup whole, with no temporary file left; the failure
// is reported on the screen with status 1, or the run completed as if
// nothing had failed where the program may let that call's failure pass;
// nothing but the program's own exit escapes. A clean second run then
// cleans every listing and leaves a whole backup.
#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/testing/fault_env.h"
#include "platform/dos/testing/host_call_names.h"
#include "tests/reliability/backup_guard.h"
#include "tests/reliability/call_log.h"
#include "tests/reliability/sweep_checks.h"
#include "tests/reliability/sweep_scenarios.h"
#include "tests/reliability/whole_run.h"
#include "tests/reliability/without_disk_sync.h"
#include "tests/support/caches.h"
#include "tests/support/scoped_host.h"
#include "tests/support/working_directory.h"

namespace reliability {
namespace {

using platform::HostCall;

constexpr int kErrors[] = {ENOSPC, EIO, EROFS, EACCES};
// A reservation may also be refused because the file system cannot make one.
constexpr int kReservationErrors[] = {ENOSPC, EIO, EROFS, EACCES, EOPNOTSUPP};
// Bytes a short write puts down: none, or part of a block.
constexpr size_t kShortWriteBytes[] = {0, 100};

// Calls whose failure the program may let pass and go on: the name lookup
// falls back to the name as given (and a link's target it cannot resolve
// to the link's name), a temporary name made without randomness is still
// created exclusively, an identity it cannot learn is not compared, the
// stamp's answer is ignored, a close after the commit loses nothing, and
// without a reservation the layer writes through. Any other
// call that fails must end the run with status 1.
//
// A buffering layer makes host calls of its own (reads ahead of what was
// asked, the rest of a short write-behind flush, giving back reserved space),
// so there such a failure may be absorbed too, as long as every request is
// answered as without the buffers: the run must then complete with every
// file as it should be. A failed commit or open never may: what a lost
// commit loses cannot be seen in the files.
bool MayBeIgnored(const CallRecord& struck, bool buffered) {
  // The earlier backup kept aside is removed once the listing is replaced;
  // where it cannot be, it stays under its kept name (which no sweep takes)
  // and the run's files are as they should be.
  if (struck.call == HostCall::Unlinkat && struck.path.find("/.dravelt-kept-") != std::string::npos) return true;
  // Where the listing's directory cannot be opened or take a new file, the
  // listing is rewritten in place (its backup protects it).
  if (struck.call == HostCall::Openat) return true;
  if (struck.call == HostCall::Open && (struck.flags & O_DIRECTORY) != 0) return true;
  switch (struck.call) {
    case HostCall::Stat:
    case HostCall::Fstat:
    case HostCall::ListDirectory:
    case HostCall::Futimens:
    case HostCall::Close:
    case HostCall::RealPath:
    case HostCall::RandomBytes:
    // Without the time of day old leftovers are not told apart: a later
    // run removes them.
    case HostCall::WallClock:
    case kReservation: return true;
    case HostCall::Read:
    case HostCall::Write:
    case HostCall::Ftruncate:
    case HostCall::Lseek: return buffered;
    default: return false;
  }
}

struct Fault {
  HostCall call;
  int nth;
  int error;          // 0: a short write
  size_t shortBytes;  // for a short write

  std::string Describe() const {
    const std::string what = error != 0 ? std::string(strerrorname_np(error))
                                        : "short write of " + std::to_string(shortBytes) + " bytes";
    return std::string(CallName(call)) + " #" + std::to_string(nth) + " " + what;
  }
  void Install(platform::FaultInjectingEnv& env) const {
    if (call == kReservation) {
      env.FailFallocateNth(nth, error);
    } else if (error != 0) {
      env.FailNth(call, nth, error);
    } else {
      env.ShortWriteNth(nth, shortBytes);
    }
  }
};

// Every kind of host call, the space reservations among them.
constexpr int kCallKinds = static_cast<int>(HostCall::Count_);
using CallCounts = std::array<int, kCallKinds>;

// Every call of the clean run, failing in every way that applies to it.
// Without buffering the layer's reservations are refused anyway.
std::vector<Fault> FaultsFor(const CallCounts& cleanRun, bool buffered) {
  std::vector<Fault> faults;
  for (int kind = 0; kind < kCallKinds; ++kind) {
    const auto call = static_cast<HostCall>(kind);
    if (!platform::testing::HostCallCanFail(call)) continue;
    if (call == kReservation && !buffered) continue;
    for (int nth = 1; nth <= cleanRun[static_cast<size_t>(kind)]; ++nth) {
      if (call == kReservation) {
        for (const int error : kReservationErrors) faults.push_back({call, nth, error, 0});
        continue;
      }
      for (const int error : kErrors) faults.push_back({call, nth, error, 0});
      if (call != HostCall::Write) continue;
      for (const size_t bytes : kShortWriteBytes) faults.push_back({call, nth, 0, bytes});
    }
  }
  return faults;
}

struct Observed {
  RunResult result;
  std::vector<std::string> problems;  // everything found wrong
  CallCounts calls{};                 // host calls of each kind the run made
  std::string struckPath;             // where the fault struck; empty when it did not
};

void Append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// One run of the scenario in a fresh directory, with `fault` (if any), and
// every check that applies to how it ended.
Observed RunAndCheck(const Scenario& scenario, bool buffered, const Fault* fault) {
  testsupport::ScratchWorkingDirectory directory;
  LayOut(scenario);
  WithoutDiskSync disk;
  platform::FaultInjectingEnv faults(disk);
  if (fault != nullptr) fault->Install(faults);
  CallLog log(faults);
  BackupGuard guard(FormerContents(scenario));
  log.SetObserver([&guard](const CallRecord& record) { guard.Observe(record); });

  testsupport::ScopedHost host;
  Observed observed;
  observed.result = RunWholeProgram(scenario.arguments, log, buffered ? platform::AllCaches() : platform::NoCaches());
  for (int kind = 0; kind < kCallKinds; ++kind) {
    observed.calls[static_cast<size_t>(kind)] = log.Count(static_cast<HostCall>(kind));
  }
  const RunResult& result = observed.result;
  std::vector<std::string>& problems = observed.problems;
  Append(problems, guard.Violations());
  if (!result.escaped.empty()) problems.push_back("escaped: " + result.escaped);
  if (log.OpenDescriptors() != 0) {
    problems.push_back(std::to_string(log.OpenDescriptors()) + " descriptor(s) left open at the program end");
  }

  const CallRecord* struck = fault != nullptr ? log.Nth(fault->call, fault->nth) : nullptr;
  const bool bit = struck != nullptr && (struck->failed || struck->shortWrite);
  if (bit) observed.struckPath = struck->path;
  const bool mustFail = !scenario.completes || (bit && !MayBeIgnored(*struck, buffered));
  Append(problems, CheckNothingLost(scenario));
  if (result.status == 1) {
    Append(problems, CheckFailureShown(scenario));
  } else if (result.status == 0 && !mustFail) {
    Append(problems, CheckCompleted(scenario, bit && fault->call == HostCall::Futimens));
  } else {
    problems.push_back("exit status " + std::to_string(result.status) + (mustFail ? ", not 1" : ""));
  }
  Append(problems, CheckWholeOrNothing(scenario));

  // Running again, the obvious next step, loses nothing and completes.
  if (fault != nullptr && scenario.completes) {
    WithoutDiskSync again;
    const RunResult second = RunWholeProgram(scenario.arguments, again);
    if (second.status != 0) problems.push_back("second run: exit status " + std::to_string(second.status));
    Append(problems, CheckSecondRun(scenario));
  }
  // An earlier backup that cannot be put back (its rename fails) is lost,
  // and the run says so: the backup then holds the listing as the run found
  // it. The earlier backup waited under the hidden name it was swapped to
  // (or linked to, where names cannot be swapped).
  const bool restoreFailed = bit && fault->call == HostCall::Renameat &&
                             std::any_of(log.Records().begin(), log.Records().end(), [&](const CallRecord& call) {
                               return (call.call == HostCall::Linkat && call.path == struck->from) ||
                                      (call.call == HostCall::Exchangeat && call.from == struck->from);
                             });
  if (restoreFailed && result.status == 1) {
    std::erase_if(problems, [](const std::string& problem) {
      return problem.find("is not the listing before the first run") != std::string::npos;
    });
  }
  // A temporary file whose removal was made to fail stays (the failure is
  // reported); a later run removes it once it is old.
  if (bit && fault->call == HostCall::Unlinkat) {
    const std::string left = observed.struckPath.substr(observed.struckPath.find_last_of('/') + 1);
    std::erase_if(problems, [&left](const std::string& problem) {
      return problem.size() >= left.size() && problem.ends_with("temporary file left: " + left);
    });
  }
  return observed;
}

// A scenario swept with no caches over the faults (every request one host
// call), or beneath all of them (read-ahead, write-behind into reserved
// space, the kept directory listing).
struct SweepCase {
  Scenario scenario;
  bool buffered;
};

std::string NameOf(const SweepCase& sweep) { return sweep.scenario.name + (sweep.buffered ? "Buffered" : ""); }

void PrintTo(const SweepCase& sweep, std::ostream* out) { *out << NameOf(sweep); }

std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (const bool buffered : {false, true}) {
    for (const Scenario& scenario : SweepScenarios()) cases.push_back({scenario, buffered});
  }
  return cases;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, NoFaultLosesAListingAndEveryFailureIsReported) {
  const Scenario& scenario = GetParam().scenario;
  const bool buffered = GetParam().buffered;
  const auto started = std::chrono::steady_clock::now();

  const Observed clean = RunAndCheck(scenario, buffered, nullptr);
  ASSERT_TRUE(clean.problems.empty()) << "the clean run: " << ::testing::PrintToString(clean.problems);
  ASSERT_EQ(clean.result.status, scenario.completes ? 0 : 1);
  std::string counts;
  int totalCalls = 0;
  for (int kind = 0; kind < kCallKinds; ++kind) {
    const int count = clean.calls[static_cast<size_t>(kind)];
    totalCalls += count;
    if (count > 0) counts += " " + std::string(CallName(static_cast<HostCall>(kind))) + "=" + std::to_string(count);
  }
  const std::vector<Fault> faults = FaultsFor(clean.calls, buffered);

  std::vector<std::string> violations;
  for (const Fault& fault : faults) {
    const Observed observed = RunAndCheck(scenario, buffered, &fault);
    if (observed.problems.empty()) continue;
    const std::string where = fault.Describe() + " on '" + observed.struckPath + "': ";
    for (const std::string& problem : observed.problems) violations.push_back(where + problem);
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("[ sweep    ] %s: %d host calls (%s), %zu faulted runs, %lld ms\n", NameOf(GetParam()).c_str(), totalCalls,
              counts.empty() ? "" : counts.c_str() + 1, faults.size(), static_cast<long long>(elapsed.count()));
  RecordProperty("faulted_runs", static_cast<int>(faults.size()));

  constexpr size_t kShown = 25;
  std::string shown;
  for (size_t i = 0; i < violations.size() && i < kShown; ++i) shown += violations[i] + "\n";
  EXPECT_TRUE(violations.empty()) << violations.size() << " violation(s), the first ones:\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, ::testing::ValuesIn(SweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& run) { return NameOf(run.param); });

}  // namespace
}  // namespace reliability
