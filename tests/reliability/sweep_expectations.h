// What the fault sweep accepts from a run whose fault struck: a table of
// which failed call (its kind, and where it stands in the run) may leave
// which outcome besides a failure reported with status 1, each with its
// reason. Whatever no row accepts is a violation. A failed commit or open
// never may pass: what a lost commit loses cannot be seen in the files.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/host_fs.h"
#include "tests/reliability/call_log.h"
#include "tests/reliability/sweep_checks.h"

namespace reliability {

// Where the struck call stands, beyond its kind.
enum class Step {
  Any,
  RemovingKeptBackup,    // an unlink of the earlier backup kept aside (a .dravelt-kept- name)
  OpeningDirectory,      // an open with O_DIRECTORY
  PuttingEarlierBack,    // a rename of the hidden name an earlier backup was swapped or linked to
};

// What a run may leave when the call fails.
enum class Outcome {
  Completes,              // status 0, every file as a clean run leaves it
  CompletesWithoutStamp,  // the same, but the backup may lack the listing's stamp
  TemporaryStays,         // the hidden file the call was to remove stays, after the second run too
  EarlierBackupReplaced,  // the failure reported, the backup after the second run is the listing as this run found it
  EndTellsUnconfirmedRename,  // after the failure, the program end's message that an earlier rename is not confirmed
};

struct Expectation {
  platform::HostCall call;
  Step step;
  bool onlyBuffered;  // only where files buffer, which makes calls of their own
  Outcome outcome;
  const char* reason;
};

const std::vector<Expectation>& SweepExpectations();

// The rows that apply to the call a fault struck (`log` is the whole run's).
std::vector<const Expectation*> ExpectationsFor(const CallRecord& struck, const std::vector<CallRecord>& log,
                                                bool buffered);

// Whether the run may end with status 0 as if nothing had failed.
bool MayComplete(const std::vector<const Expectation*>& expected);

// Whether `problem` is what one of the rows lets the run leave, where the
// run ended with `status` after the fault struck `struck`.
bool Accepted(const Problem& problem, const std::vector<const Expectation*>& expected, const CallRecord& struck,
              int status);

// A fault of the program the sweep finds and that is left to be mended
// elsewhere: the faulted runs that show it are reported as known failures,
// each with its reason, rather than hidden; any other finding in them still
// fails the sweep.
struct KnownFailure {
  platform::HostCall call;  // the kind of call the fault strikes
  bool lasting;             // found where every such call fails from the nth on
  Finding finding;
  const char* reason;
};

const std::vector<KnownFailure>& KnownFailures();

// The known failure `problem` is, where the fault struck `struck`; nullptr when it is none.
const KnownFailure* KnownFailureOf(const Problem& problem, const CallRecord& struck, bool lasting);

}  // namespace reliability
