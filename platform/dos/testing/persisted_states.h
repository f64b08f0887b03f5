// What a power loss leaves on the disk: worked out from the tree a run
// started from and the log of the changes it made, each with the host call
// that made it and the one after which an fsync had made it durable.
//
// A crash right after host call c keeps every change that was durable by
// then, drops or keeps the others, and keeps nothing made after c. Which of
// the not yet durable changes reach the disk is the model's choice:
//  - in log order: the first k of them, for every k from none to all (the
//    disk takes the changes in the order they were made);
//  - per file: for each file and each directory on its own, the first k of
//    its changes (a disk cache writes files back in any order, a directory's
//    journal keeps its own changes in order). Every state in log order is
//    one of these.
// Each state is built from the start tree by applying the kept changes in
// log order; states that are equal are given once.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "platform/dos/testing/disk_operation.h"
#include "platform/dos/testing/file_tree.h"

namespace platform::testing {

struct LoggedOperation {
  static constexpr int kNever = INT_MAX;

  DiskOperation operation;
  int call = 0;               // the host call (1-based) that made it
  int durableAfter = kNever;  // the host call after which it is on the disk
};

enum class Reordering { InLogOrder, PerFile };

struct PersistedState {
  FileTree tree;
  std::string kept;  // which of the unsynced changes it keeps, for messages
};

// Whether a crash right after `call` may leave other trees than one right
// before it: the call made a change or made changes durable.
bool PersistenceChangesAt(const std::vector<LoggedOperation>& log, int call);

// Every tree (once) a power loss right after host call `call` may leave.
// A crash point with more states than `mostStates` is refused
// (std::length_error): the run is too large to check that way.
std::vector<PersistedState> PersistedStatesAfter(const FileTree& start, const std::vector<LoggedOperation>& log,
                                                 int call, Reordering reordering, size_t mostStates = 100000);

}  // namespace platform::testing
