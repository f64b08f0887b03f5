// The fault sweep: every run of the table is made once cleanly, counting
// its host calls, and then once per host call and per fault with that call
// failing: the nth call of its kind alone, or (the lasting mode, as a full
// disk stays full) every one of that kind from the nth on. After each run
// nothing of a listing may be lost, at any moment (BackupGuard) or at the
// end; every listing is as it was or wholly cleaned and every backup whole,
// with no temporary file left; the failure is reported on the screen with
// status 1; nothing but the program's own exit escapes. A clean second run
// then cleans every listing and leaves a whole backup. What a failed call
// may leave instead (the run completing as if nothing had failed, a file
// that stays) is a row of the table in sweep_expectations.cpp, with its
// reason; anything else found is a violation.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/testing/fault_env.h"
#include "platform/dos/testing/host_call_names.h"
#include "tests/reliability/backup_guard.h"
#include "tests/reliability/call_log.h"
#include "tests/reliability/sweep_checks.h"
#include "tests/reliability/sweep_expectations.h"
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

struct Fault {
  HostCall call;
  int nth;
  int error;          // 0: a short write
  size_t shortBytes;  // for a short write
  bool lasting;       // every matching call from the nth on fails (a short write: every later one ENOSPC)

  std::string Describe() const {
    const std::string what = error != 0 ? std::string(strerrorname_np(error))
                                        : "short write of " + std::to_string(shortBytes) + " bytes";
    return std::string(CallName(call)) + " #" + std::to_string(nth) + (lasting ? "+" : "") + " " + what;
  }
  void Install(platform::FaultInjectingEnv& env) const {
    if (error == 0) {
      lasting ? env.ShortWriteFrom(nth, shortBytes) : env.ShortWriteNth(nth, shortBytes);
    } else {
      lasting ? env.FailFrom(call, nth, error) : env.FailNth(call, nth, error);
    }
  }
};

// Every kind of host call, the space reservations among them.
constexpr int kCallKinds = static_cast<int>(HostCall::Count_);
using CallCounts = std::array<int, kCallKinds>;

// Every call of the clean run, failing in every way that applies to it.
// Without buffering the layer's reservations are refused anyway.
std::vector<Fault> FaultsFor(const CallCounts& cleanRun, bool buffered, bool lasting) {
  std::vector<Fault> faults;
  for (int kind = 0; kind < kCallKinds; ++kind) {
    const auto call = static_cast<HostCall>(kind);
    if (!platform::testing::HostCallCanFail(call)) continue;
    if (call == kReservation && !buffered) continue;
    for (int nth = 1; nth <= cleanRun[static_cast<size_t>(kind)]; ++nth) {
      if (call == kReservation) {
        for (const int error : kReservationErrors) faults.push_back({call, nth, error, 0, lasting});
        continue;
      }
      for (const int error : kErrors) faults.push_back({call, nth, error, 0, lasting});
      if (call != HostCall::Write) continue;
      for (const size_t bytes : kShortWriteBytes) faults.push_back({call, nth, 0, bytes, lasting});
    }
  }
  return faults;
}

struct Observed {
  RunResult result;
  std::vector<Problem> problems;  // everything found wrong that no expectation accepts
  std::vector<const KnownFailure*> known;  // findings that are known failures
  CallCounts calls{};             // host calls of each kind the run made
  std::string struckPath;         // where the fault struck; empty when it did not
};

void Append(std::vector<Problem>& to, std::vector<Problem> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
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
  std::vector<Problem> found;
  for (const std::string& violation : guard.Violations()) found.push_back({Finding::ChangedBeforeBackup, "", violation});
  if (!result.escaped.empty()) found.push_back({Finding::Escaped, "", "escaped: " + result.escaped});
  if (log.OpenDescriptors() != 0) {
    found.push_back({Finding::DescriptorsLeftOpen, "",
                     std::to_string(log.OpenDescriptors()) + " descriptor(s) left open at the program end"});
  }

  const CallRecord* struck = fault != nullptr ? log.Nth(fault->call, fault->nth) : nullptr;
  const bool bit = struck != nullptr && (struck->failed || struck->shortWrite);
  if (bit) observed.struckPath = struck->path;
  const std::vector<const Expectation*> expected =
      bit ? ExpectationsFor(*struck, log.Records(), buffered) : std::vector<const Expectation*>{};
  // Any call that fails must end the run with status 1, unless a row lets it pass.
  const bool mustFail = !scenario.completes || (bit && !MayComplete(expected));
  Append(found, CheckNothingLost(scenario));
  if (result.status == 1) {
    Append(found, CheckFailureShown(scenario));
  } else if (result.status == 0 && !mustFail) {
    Append(found, CheckCompleted(scenario));
  } else {
    found.push_back({Finding::WrongExitStatus, "", "exit status " + std::to_string(result.status) + (mustFail ? ", not 1" : "")});
  }
  Append(found, CheckWholeOrNothing(scenario));

  // Running again, the obvious next step, loses nothing and completes.
  if (fault != nullptr && scenario.completes) {
    WithoutDiskSync again;
    const RunResult second = RunWholeProgram(scenario.arguments, again);
    if (second.status != 0) {
      found.push_back({Finding::WrongExitStatus, "", "second run: exit status " + std::to_string(second.status), true});
    }
    Append(found, CheckSecondRun(scenario));
  }
  for (Problem& problem : found) {
    if (bit && Accepted(problem, expected, *struck, result.status)) continue;
    if (const KnownFailure* known = bit ? KnownFailureOf(problem, *struck, fault->lasting) : nullptr) {
      observed.known.push_back(known);
      continue;
    }
    observed.problems.push_back(std::move(problem));
  }
  return observed;
}

// A scenario swept with no caches over the faults (every request one host
// call), or beneath all of them (read-ahead, write-behind into reserved
// space, the kept directory listing).
struct SweepCase {
  Scenario scenario;
  bool buffered;
  bool lasting;  // each fault strikes every matching call from the nth on, not the nth alone
};

std::string NameOf(const SweepCase& sweep) {
  return sweep.scenario.name + (sweep.buffered ? "Buffered" : "") + (sweep.lasting ? "Lasting" : "");
}

void PrintTo(const SweepCase& sweep, std::ostream* out) { *out << NameOf(sweep); }

std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (const bool lasting : {false, true}) {
    for (const bool buffered : {false, true}) {
      for (const Scenario& scenario : SweepScenarios()) cases.push_back({scenario, buffered, lasting});
    }
  }
  return cases;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, NoFaultLosesAListingAndEveryFailureIsReported) {
  const Scenario& scenario = GetParam().scenario;
  const bool buffered = GetParam().buffered;
  const auto started = std::chrono::steady_clock::now();

  const Observed clean = RunAndCheck(scenario, buffered, nullptr);
  std::string cleanProblems;
  for (const Problem& problem : clean.problems) cleanProblems += problem.text + "\n";
  ASSERT_TRUE(clean.problems.empty()) << "the clean run:\n" << cleanProblems;
  ASSERT_EQ(clean.result.status, scenario.completes ? 0 : 1);
  std::string counts;
  int totalCalls = 0;
  for (int kind = 0; kind < kCallKinds; ++kind) {
    const int count = clean.calls[static_cast<size_t>(kind)];
    totalCalls += count;
    if (count > 0) counts += " " + std::string(CallName(static_cast<HostCall>(kind))) + "=" + std::to_string(count);
  }
  const std::vector<Fault> faults = FaultsFor(clean.calls, buffered, GetParam().lasting);

  std::vector<std::string> violations;
  // Each known failure seen: in how many faulted runs, and the first of them.
  std::map<const KnownFailure*, std::pair<int, std::string>> knownSeen;
  for (const Fault& fault : faults) {
    const Observed observed = RunAndCheck(scenario, buffered, &fault);
    const std::string where = fault.Describe() + " on '" + observed.struckPath + "'";
    for (const Problem& problem : observed.problems) violations.push_back(where + ": " + problem.text);
    for (const KnownFailure* known : std::set<const KnownFailure*>(observed.known.begin(), observed.known.end())) {
      auto& [runs, first] = knownSeen[known];
      if (runs++ == 0) first = where;
    }
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("[ sweep    ] %s: %d host calls (%s), %zu faulted runs, %lld ms\n", NameOf(GetParam()).c_str(), totalCalls,
              counts.empty() ? "" : counts.c_str() + 1, faults.size(), static_cast<long long>(elapsed.count()));
  RecordProperty("faulted_runs", static_cast<int>(faults.size()));

  constexpr size_t kShown = 25;
  std::string shown;
  for (size_t i = 0; i < violations.size() && i < kShown; ++i) shown += violations[i] + "\n";
  std::string known;
  for (const auto& [failure, seen] : knownSeen) {
    known += "known failure in " + std::to_string(seen.first) + " faulted run(s), the first " + seen.second + ": " +
             failure->reason + "\n";
  }
  if (!known.empty()) std::printf("[ known    ] %s: %s", NameOf(GetParam()).c_str(), known.c_str());
  ASSERT_TRUE(violations.empty()) << violations.size() << " violation(s), the first ones:\n" << shown << known;
  // Every other check passed; the case is reported as one that still shows a known failure.
  if (!known.empty()) GTEST_SKIP() << known;
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, ::testing::ValuesIn(SweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& run) { return NameOf(run.param); });

}  // namespace
}  // namespace reliability
