/*
 * Works out the file trees that a power loss right after a given call could leave behind. The log
 * is cut at that call and split into durable changes, which are in every state, and unsynced ones,
 * of which some are chosen. The choice is either a first part of the whole log or a first part for
 * each owner separately. Each choice is replayed on a copy of the start tree, and Collector keeps
 * the distinct results up to a limit.
 */
#include "platform/dos/testing/persisted_states.h"

#include <map>
#include <set>
#include <stdexcept>

namespace platform::testing {
namespace {

// The changes made up to `call`, split by whether they are durable then.
struct Split {
  std::vector<size_t> unsynced;  // indices into the log, in log order
  std::vector<bool> kept;        // per log index up to `call`: applied (durable ones always)
};

Split SplitAt(const std::vector<LoggedOperation>& log, int call) {
  Split split;
  // Stops at the first later call, so the log must be in ascending call order.
  for (size_t index = 0; index < log.size() && log[index].call <= call; ++index) {
    // A change with durableAfter 7 is unsynced at call 6 and durable at call 7.
    const bool durable = log[index].durableAfter <= call;
    split.kept.push_back(durable);
    if (!durable) split.unsynced.push_back(index);
  }
  return split;
}

// Whatever was chosen, the changes are applied in log order, and log entries beyond the end of
// kept are left out.
FileTree Build(const FileTree& start, const std::vector<LoggedOperation>& log, const std::vector<bool>& kept) {
  FileTree tree = start;
  for (size_t index = 0; index < kept.size(); ++index) {
    if (kept[index]) log[index].operation.ApplyTo(tree);
  }
  tree.DropUnreachable();
  return tree;
}

// Which file or directory a change belongs to, for its durability: the
// directory for a change of names, the file otherwise.
struct Owner {
  bool entries;
  uint64_t inode;
  // Decides the order of the owners in the description too: files first, then directories' names,
  // each by inode.
  bool operator<(const Owner& other) const {
    return entries != other.entries ? entries < other.entries : inode < other.inode;
  }
};

std::string OwnerName(const Owner& owner) {
  return (owner.entries ? "names of #" : "#") + std::to_string(owner.inode);
}

class Collector {
 public:
  explicit Collector(size_t most) : most_(most) {}
  void Add(FileTree tree, std::string kept) {
    // Duplicates leave before the limit is tested, so only distinct trees count, and the first
    // description of a tree stays.
    if (!seen_.insert(tree.Describe()).second) return;
    if (states_.size() == most_) throw std::length_error("more than " + std::to_string(most_) + " persisted states");
    states_.push_back({std::move(tree), std::move(kept)});
  }
  std::vector<PersistedState> Take() { return std::move(states_); }

 private:
  size_t most_;
  std::set<std::string> seen_;
  std::vector<PersistedState> states_;
};

void InLogOrder(const FileTree& start, const std::vector<LoggedOperation>& log, Split split, Collector& states) {
  const size_t total = split.unsynced.size();
  // Each round adds one change to those already kept, so 3 unsynced changes give 4 choices, from
  // none to all.
  for (size_t k = 0; k <= total; ++k) {
    if (k > 0) split.kept[split.unsynced[k - 1]] = true;
    states.Add(Build(start, log, split.kept),
               "the first " + std::to_string(k) + " of " + std::to_string(total) + " unsynced changes");
  }
}

void PerFile(const FileTree& start, const std::vector<LoggedOperation>& log, Split split, Collector& states,
             size_t most) {
  std::map<Owner, std::vector<size_t>> byOwner;
  for (const size_t index : split.unsynced) {
    const DiskOperation& operation = log[index].operation;
    // Indices arrive in log order, so the first n of a list are that owner's n oldest unsynced
    // changes.
    byOwner[{operation.ChangesEntries(), operation.inode}].push_back(index);
  }
  std::vector<const std::pair<const Owner, std::vector<size_t>>*> owners;
  size_t combinations = 1;
  for (const auto& owned : byOwner) {
    owners.push_back(&owned);
    // Owners with 2 and 3 changes have 3 * 4 = 12 choices.
    combinations *= owned.second.size() + 1;
    // Tested before any tree is built. The limit is wider than that on states because different
    // choices can give the same tree: for 100 states, up to 1600 choices are tried.
    if (combinations > most * 16) throw std::length_error("too many ways to keep the unsynced changes");
  }
  // Counts through every choice of how many changes each owner keeps.
  std::vector<size_t> keeps(owners.size(), 0);
  for (;;) {
    std::vector<bool> kept = split.kept;
    std::string how;
    for (size_t owner = 0; owner < owners.size(); ++owner) {
      const std::vector<size_t>& indices = owners[owner]->second;
      for (size_t i = 0; i < keeps[owner]; ++i) kept[indices[i]] = true;
      if (!how.empty()) how += ", ";
      how += OwnerName(owners[owner]->first) + ": " + std::to_string(keeps[owner]) + " of " +
             std::to_string(indices.size());
    }
    states.Add(Build(start, log, kept), how.empty() ? "nothing unsynced" : "unsynced changes kept: " + how);
    // Counts like an odometer, the first owner fastest: with 1 and 2 changes it goes 0 0, 1 0, 0
    // 1, 1 1, 0 2, 1 2. When every digit has wrapped the loop ends; with no owners that is after
    // one round.
    size_t digit = 0;
    while (digit < owners.size() && ++keeps[digit] > owners[digit]->second.size()) keeps[digit++] = 0;
    if (digit == owners.size()) break;
  }
}

}  // namespace

// When this is false, the split at this call equals the one at the call before, so the possible
// states are the same too.
bool PersistenceChangesAt(const std::vector<LoggedOperation>& log, int call) {
  for (const LoggedOperation& logged : log) {
    if (logged.call == call || logged.durableAfter == call) return true;
  }
  return false;
}

std::vector<PersistedState> PersistedStatesAfter(const FileTree& start, const std::vector<LoggedOperation>& log,
                                                 int call, Reordering reordering, size_t mostStates) {
  Collector states(mostStates);
  Split split = SplitAt(log, call);
  if (reordering == Reordering::InLogOrder) {
    InLogOrder(start, log, std::move(split), states);
  } else {
    PerFile(start, log, std::move(split), states, mostStates);
  }
  return states.Take();
}

}  // namespace platform::testing
