/*
 * Holds the rules for what a run may leave behind after one of its host calls was made to fail.
 * ExpectationsFor picks the table rows that fit the struck call, using Stands to test its place in
 * the run; those rows then go to MayComplete for the exit status and to Accepted for each problem
 * found. An empty choice tolerates nothing. KnownFailureOf is a separate lookup that does not
 * depend on the rows.
 */
#include "tests/reliability/sweep_expectations.h"

#include <fcntl.h>

#include <algorithm>

#include "tests/reliability/backup_guard.h"

namespace reliability {
namespace {

using platform::HostCall;

constexpr char kWithoutBuffersAnswered[] =
    "a buffered file makes calls of its own (reads ahead of what was asked, the rest of a short write-behind "
    "flush, giving back reserved space); such a failure may be absorbed as long as every request is answered as "
    "without the buffers, and then every file is as it should be";
constexpr char kRewrittenInPlace[] =
    "where the listing's directory cannot be opened or take a new file, the listing is rewritten in place (its "
    "backup protects it)";

bool Stands(Step step, const CallRecord& struck, const std::vector<CallRecord>& log) {
  switch (step) {
    case Step::Any: return true;
    // The leading slash ties the match to the start of a name within the path.
    case Step::RemovingKeptBackup: return struck.path.find("/.dravelt-kept-") != std::string::npos;
    case Step::OpeningDirectory: return (struck.flags & O_DIRECTORY) != 0;
    case Step::PuttingEarlierBack:
      // The earlier backup waited under the hidden name it was swapped to,
      // or linked to where names cannot be swapped.
      return std::any_of(log.begin(), log.end(), [&struck](const CallRecord& call) {
        // The hidden name is the `path` of a link but the `from` of an exchange, so each kind is
        // matched on its own field. With no such call in the log, the rename is some other one and
        // the step does not fit.
        return (call.call == HostCall::Linkat && call.path == struck.from) ||
               (call.call == HostCall::Exchangeat && call.from == struck.from);
      });
  }
  return false;
}

}  // namespace

// Rows add up rather than exclude each other, so their order does not matter: a failed unlink of a
// kept backup fits both Unlinkat rows and may either complete or leave the file. A call with no
// fitting row, such as an Open without O_DIRECTORY, gets no tolerance. The table is built on first
// use and lives until the program ends, so pointers to its rows stay good.
const std::vector<Expectation>& SweepExpectations() {
  static const std::vector<Expectation> expectations = {
      {HostCall::Stat, Step::Any, false, Outcome::Completes,
       "an identity it cannot learn is not compared, and the name lookup falls back to the name as given"},
      {HostCall::Fstat, Step::Any, false, Outcome::Completes, "an identity it cannot learn is not compared"},
      {HostCall::ListDirectory, Step::Any, false, Outcome::Completes,
       "the name lookup falls back to the name as given"},
      {HostCall::RealPath, Step::Any, false, Outcome::Completes,
       "a link's target it cannot resolve is taken as the link's name"},
      {HostCall::RandomBytes, Step::Any, false, Outcome::Completes,
       "a temporary name made without randomness is still created exclusively"},
      {HostCall::WallClock, Step::Any, false, Outcome::Completes,
       "without the time of day old leftovers are not told apart: a later run removes them"},
      {HostCall::Close, Step::Any, false, Outcome::Completes, "a close after the commit loses nothing"},
      {HostCall::Fallocate, Step::Any, false, Outcome::Completes, "without a reservation the layer writes through"},
      {HostCall::Futimens, Step::Any, false, Outcome::CompletesWithoutStamp,
       "the stamp's answer is ignored: the backup then keeps the time it was written"},
      {HostCall::Openat, Step::Any, false, Outcome::Completes, kRewrittenInPlace},
      {HostCall::Open, Step::OpeningDirectory, false, Outcome::Completes, kRewrittenInPlace},
      {HostCall::Unlinkat, Step::RemovingKeptBackup, false, Outcome::Completes,
       "the earlier backup kept aside is removed once the listing is replaced; where it cannot be, it stays under "
       "its kept name (which no sweep takes) and the run's files are as they should be"},
      {HostCall::Unlinkat, Step::Any, false, Outcome::TemporaryStays,
       "a hidden file whose removal was made to fail stays (the failure is reported, or it is a kept earlier "
       "backup); a later run removes a temporary once it is old"},
      {HostCall::Renameat, Step::PuttingEarlierBack, false, Outcome::EarlierBackupReplaced,
       "an earlier backup that cannot be put back (its rename fails) is lost, and the run says so: the backup "
       "then holds the listing as the run found it"},
      {HostCall::Fsync, Step::Any, false, Outcome::EndTellsUnconfirmedRename,
       "with more listings to come, a listing's directory sync after its rename waits for the next one; where "
       "the syncs fail from then on, a later listing fails with its own message and the program end's sync of "
       "that directory fails too, leaving the earlier listing replaced but not confirmed on the disk: the end "
       "says so in a second message, as a failure of its own work that leaves a file unsafe"},
      {HostCall::Read, Step::Any, true, Outcome::Completes, kWithoutBuffersAnswered},
      {HostCall::Write, Step::Any, true, Outcome::Completes, kWithoutBuffersAnswered},
      {HostCall::Ftruncate, Step::Any, true, Outcome::Completes, kWithoutBuffersAnswered},
      {HostCall::Lseek, Step::Any, true, Outcome::Completes, kWithoutBuffersAnswered},
  };
  return expectations;
}

std::vector<const Expectation*> ExpectationsFor(const CallRecord& struck, const std::vector<CallRecord>& log,
                                                bool buffered) {
  std::vector<const Expectation*> rows;
  for (const Expectation& expectation : SweepExpectations()) {
    // Without buffers the onlyBuffered rows drop out, and a failed Read or Write is left with no
    // row at all.
    if (expectation.call == struck.call && (buffered || !expectation.onlyBuffered) &&
        Stands(expectation.step, struck, log)) {
      rows.push_back(&expectation);
    }
  }
  return rows;
}

// Outcomes that only excuse a leftover or a message do not allow status 0. A failed unlink of an
// ordinary temporary therefore gives false, and one of a kept backup gives true through its
// Completes row.
bool MayComplete(const std::vector<const Expectation*>& expected) {
  return std::any_of(expected.begin(), expected.end(), [](const Expectation* row) {
    return row->outcome == Outcome::Completes || row->outcome == Outcome::CompletesWithoutStamp;
  });
}

bool Accepted(const Problem& problem, const std::vector<const Expectation*>& expected, const CallRecord& struck,
              int status) {
  return std::any_of(expected.begin(), expected.end(), [&](const Expectation* row) {
    switch (row->outcome) {
      // This outcome permits the status, not a flaw: any problem found in such a run still stands.
      case Outcome::Completes: return false;
      case Outcome::CompletesWithoutStamp: return problem.finding == Finding::BackupLacksStamp && !problem.secondRun;
      case Outcome::TemporaryStays:
        // Only the very file whose removal failed is excused, after either run.
        return problem.finding == Finding::TemporaryLeft && problem.file == FileNameOf(struck.path);
      case Outcome::EndTellsUnconfirmedRename:
        return problem.finding == Finding::UnconfirmedRenameShownAfter && !problem.secondRun && status == 1;
      case Outcome::EarlierBackupReplaced:
        // This shows up only after the second run: for a listing named twice, a backup with the
        // cleaned content passes CheckWholeOrNothing but is not the original that CheckSecondRun
        // asks for.
        return problem.finding == Finding::BackupNotTheListing && problem.secondRun && status == 1;
    }
    return false;
  });
}

const std::vector<KnownFailure>& KnownFailures() {
  // None today: a failure the sweep finds is a violation, or a row of the
  // table above says why it may happen.
  static const std::vector<KnownFailure> known = {};
  return known;
}

// Matches on call, lasting and finding alone, whatever file or run the problem names. While the
// list is empty, the answer is nullptr for every problem.
const KnownFailure* KnownFailureOf(const Problem& problem, const CallRecord& struck, bool lasting) {
  for (const KnownFailure& known : KnownFailures()) {
    if (known.call == struck.call && known.lasting == lasting && known.finding == problem.finding) return &known;
  }
  return nullptr;
}

}  // namespace reliability
