/*
 * Maps each kind of failed outcome to a DOS answer, choosing either a failure helper that works
 * from its errno or a fixed error code.
 */
#include "platform/dos/file_outcome.h"

#include "platform/dos/dos_errors.h"

namespace platform::dos {

Answer FailureAnswerOf(const Outcome& outcome, bool characterDevice) {
  switch (outcome.kind) {
    // AnswerOf settles successes inline; a direct caller still gets its count here.
    case Outcome::Kind::Done: return {false, outcome.count};
    case Outcome::Kind::HostFailed: return failure::FromHostError(outcome.error, outcome.step, characterDevice);
    case Outcome::Kind::CommitFailed: return failure::FromCommitError(outcome.error, characterDevice);
    case Outcome::Kind::WriteOutLost: {
      // A write-out that met a full disk is told as one: no room left.
      const errors::Outcome classified = errors::Classify(outcome.error, errors::Operation::Write);
      if (classified.kind == errors::Outcome::Kind::ShortWrite) {
        return failure::Fail(errors::kAccessDenied, kInsufficientDiskSpace);
      }
      // Lost() leaves `step` at Other, so Write is named here.
      return failure::FromHostError(outcome.error, errors::Operation::Write, characterDevice);
    }
    case Outcome::Kind::Changed: return failure::Fail(errors::kAccessDenied, errors::kSharingViolation);
    case Outcome::Kind::Refused: return failure::Fail(errors::kAccessDenied);
  }
  // Every enumerator returns above; this answers a kind outside the enum.
  return failure::Fail(errors::kAccessDenied);
}

}  // namespace platform::dos
