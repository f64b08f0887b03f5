// What a step on an open file came to, before it is told as a DOS answer:
// the open files and the listing's transaction speak in host terms (an
// errno and the step it came from), and the requests turn that into the
// answer, its extended error and any call of the critical-error handler in
// one place (AnswerOf).
#pragma once

#include <cstdint>

#include "platform/dos/dos_vocabulary.h"
#include "platform/dos/dos_errors.h"

namespace platform::dos {

struct Outcome {
  enum class Kind : uint8_t {
    Done,          // `count` bytes (or nothing) done; a short count is a short write
    HostFailed,    // the host call of `step` failed with `error`
    CommitFailed,  // a commit step (fsync, close, rename) failed with `error`: a full disk told apart
    WriteOutLost,  // earlier writes were lost on their way to the file (`error`): a failed write
    Changed,       // another program changed or moved the listing: a sharing violation
    Refused,       // access denied, and nothing more to tell
  };
  Kind kind = Kind::Done;
  errors::Operation step = errors::Operation::Other;
  uint16_t count = 0;
  int error = 0;

  bool Failed() const { return kind != Kind::Done; }

  static Outcome Success(uint16_t count = 0) { return {.kind = Kind::Done, .count = count}; }
  static Outcome Host(int error, errors::Operation step) {
    return {.kind = Kind::HostFailed, .step = step, .error = error};
  }
  static Outcome Commit(int error) { return {.kind = Kind::CommitFailed, .error = error}; }
  static Outcome Lost(int error) { return {.kind = Kind::WriteOutLost, .error = error}; }
  static Outcome ChangedMeanwhile() { return {.kind = Kind::Changed}; }
  static Outcome Denied() { return {.kind = Kind::Refused}; }
};

// The DOS answer to a failed `outcome` on a file that is (or is not) a
// character device: records the extended error, and hands a device failure
// to the critical-error handler first.
Answer FailureAnswerOf(const Outcome& outcome, bool characterDevice);

// The DOS answer to `outcome` (a success is answered here, inline: every
// request of the rewrite's loop asks).
inline Answer AnswerOf(const Outcome& outcome, bool characterDevice = false) {
  if (!outcome.Failed()) return {false, outcome.count};
  return FailureAnswerOf(outcome, characterDevice);
}

}  // namespace platform::dos
