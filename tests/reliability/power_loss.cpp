#include "tests/reliability/power_loss.h"

#include <unistd.h>

#include <algorithm>

#include <memory>
#include <set>

#include "platform/dos/testing/memory_env.h"
#include "tests/reliability/sweep_checks.h"
#include "tests/reliability/sweep_scenarios.h"
#include "tests/reliability/whole_run.h"
#include "tests/support/caches.h"
#include "tests/support/working_directory.h"

namespace reliability {
namespace {

using platform::testing::MemoryEnv;
using platform::testing::FileTree;
using platform::testing::Node;
using platform::testing::PersistedState;
using platform::testing::Reordering;

// The directory the runs work in, inside the simulated file system.
const std::string kRunDirectory = "/listings";

// A name of the scenario (DOS separators allowed) as a path in the tree.
std::string PathOf(const std::string& name) {
  std::string path = kRunDirectory + "/" + name;
  for (char& character : path) {
    if (character == '\\') character = '/';
  }
  return path;
}

struct Listing {
  std::string name;
  std::string path;
  std::string backupPath;
  std::string former;   // its content before the run
  std::string cleaned;  // what the run makes of it
  // What its backup holds once the run has ended: the listing as it was, or,
  // where the run removes nothing, the backup from before (when there was one).
  std::string backupAtTheEnd;
  // The lines an earlier run removed, when only the earlier backup holds them
  // and this run removes nothing: they must stay in some whole file always.
  // For a listing the run takes twice, the lines its first take removes:
  // while the second take (which removes nothing) makes its own backup, the
  // first take's waits aside as an earlier backup would.
  std::string earlierRemoved;
  bool takenTwice = false;
};

std::string Describe(const Node* file, const Listing& listing) {
  if (file == nullptr) return "is missing";
  if (file->data == listing.former) return "holds its content from before the run";
  if (file->data == listing.cleaned) return "holds its cleaned content";
  return "holds " + std::to_string(file->data.size()) + " bytes, neither its former " +
         std::to_string(listing.former.size()) + " nor its cleaned " + std::to_string(listing.cleaned.size());
}

bool Holds(const Node* file, const std::string& content) { return file != nullptr && file->data == content; }

class Simulation {
 public:
  Simulation(const PowerLossScenario& scenario, const PowerLossChecks& checks)
      : scenario_(scenario), checks_(checks), start_(LaidOut()) {
    for (const std::string& name : scenario.listings) {
      const std::string former = start_.Find(PathOf(name))->data;
      const std::string cleaned = CleanedListing(former);
      const Node* earlier = start_.Find(PathOf(name + ".BAK"));
      const bool keepsEarlier = former == cleaned && earlier != nullptr;
      const bool takenTwice = std::count(scenario.names.begin(), scenario.names.end(), name) > 1;
      listings_.push_back({.name = name,
                           .path = PathOf(name),
                           .backupPath = PathOf(name + ".BAK"),
                           .former = former,
                           .cleaned = cleaned,
                           .backupAtTheEnd = keepsEarlier ? earlier->data : former,
                           .earlierRemoved = keepsEarlier ? earlier->data : takenTwice ? former : "",
                           .takenTwice = takenTwice});
    }
  }

  PowerLossReport Run() {
    // Where the layer asks the real host about a name (its link target), the
    // run's names must find nothing there.
    const testsupport::ScratchWorkingDirectory nothingHere;
    const std::unique_ptr<MemoryEnv> booted = Boot(start_);
    MemoryEnv& env = *booted;
    const RunResult run = RunProgram(env);
    if (run.status != scenario_.status || !run.escaped.empty()) {
      Problem("the run itself: exit status " + std::to_string(run.status) + " " + run.escaped);
      return report_;
    }
    if (env.OpenDescriptors() != 0) {
      Problem("the run left " + std::to_string(env.OpenDescriptors()) + " descriptor(s) open");
    }
    report_.crashPoints = env.Calls();
    FileTree killed = start_;  // what a kill -9 leaves: every change so far, synced or not
    size_t applied = 0;
    for (int call = 1; call <= env.Calls(); ++call) {
      for (; applied < env.Log().size() && env.Log()[applied].call <= call; ++applied) {
        env.Log()[applied].operation.ApplyTo(killed);
      }
      const std::string killedWhere = "killed after call " + std::to_string(call) + " (" + env.CallAt(call) + "): ";
      CheckTemporaries(killed, killedWhere);
      // kill -9 there, and the obvious next step: running again.
      if (seen_.insert(killed.Describe()).second) {
        CheckState(killed, killedWhere);
        RunAgain(killed, killedWhere);
      }
      const bool last = call == env.Calls();
      // A call that changed nothing and made nothing durable leaves what the one before it left.
      if (call > 1 && !last && !platform::testing::PersistenceChangesAt(env.Log(), call)) continue;
      for (const Reordering reordering : {Reordering::InLogOrder, Reordering::PerFile}) {
        for (const PersistedState& state : env.PersistedAfter(call, reordering)) {
          const std::string where = "crash after call " + std::to_string(call) + " (" + env.CallAt(call) + "), " +
                                    state.kept + ": ";
          if (last) CheckEverythingOnDisk(state.tree, where);
          const std::string key = state.tree.Describe();
          if (reordering == Reordering::InLogOrder) inLogOrder_.insert(key);
          if (!seen_.insert(key).second) continue;
          CheckState(state.tree, where);
          RunAgain(state.tree, where);
        }
      }
    }
    report_.states = static_cast<int>(seen_.size());
    report_.statesInLogOrder = static_cast<int>(inLogOrder_.size());
    return report_;
  }

 private:
  FileTree LaidOut() const {
    FileTree tree(::geteuid(), ::getegid(), {kStampSeconds, kStampNanoseconds});
    tree.AddDirectory(kRunDirectory);
    for (const auto& [name, bytes] : scenario_.files) tree.AddFile(PathOf(name), bytes);
    for (const auto& [name, existing] : scenario_.links) tree.AddLink(PathOf(name), PathOf(existing));
    return tree;
  }

  std::unique_ptr<MemoryEnv> Boot(const FileTree& tree) const {
    return std::make_unique<MemoryEnv>(tree, kRunDirectory, ::geteuid(), ::getegid(), MemoryEnv::Durability::UntilSynced);
  }

  // The caches over the simulated disk: the shipped ones, write-behind as the scenario says.
  platform::Caches Caches() const {
    platform::Caches caches = platform::AllCaches();
    caches.writeBehind = scenario_.writeBehind;
    return caches;
  }

  RunResult RunProgram(MemoryEnv& env) const {
    return scenario_.names.empty() ? RunWholeProgram(scenario_.arguments, env, Caches())
                                   : RunWholeProgram(scenario_.names, env, Caches());
  }

  void Problem(std::string text) { report_.problems.push_back(std::move(text)); }

  // Whether some file in the directory of `path` holds `content` whole.
  static bool SomeFileBesideHolds(const FileTree& tree, const std::string& path, const std::string& content) {
    const Node* directory = tree.Find(path.substr(0, path.find_last_of('/')));
    if (directory == nullptr) return false;
    for (const auto& [name, inode] : directory->entries) {
      const auto file = tree.nodes.find(inode);
      if (file != tree.nodes.end() && !file->second.directory && file->second.data == content) return true;
    }
    return false;
  }

  // The lines only an earlier backup holds are in some whole file.
  void CheckEarlierRemovedKept(const FileTree& tree, const std::string& where, const std::string& when) {
    for (const Listing& listing : listings_) {
      if (listing.earlierRemoved.empty() || SomeFileBesideHolds(tree, listing.path, listing.earlierRemoved)) continue;
      Problem(where + when + "the lines an earlier run removed from " + listing.name + " are in no whole file");
    }
  }

  bool IsListingOrBackup(const std::string& path) const {
    for (const Listing& listing : listings_) {
      if (path == listing.path || path == listing.backupPath) return true;
    }
    return false;
  }

  // Rewritten in place, a listing between its former and its cleaned content.
  bool PartlyRewritten(const FileTree& tree) const {
    for (const Listing& listing : listings_) {
      const Node* file = tree.Find(listing.path);
      if (file != nullptr && file->data != listing.former && file->data != listing.cleaned) return true;
    }
    return false;
  }

  // What every moment of the run must leave: each listing whole, as it was
  // or cleaned (or, rewritten in place, anything while its backup is
  // whole); a cleaned listing only beside its whole backup (a listing taken
  // twice: beside a whole file of its former content, checked with the
  // lines an earlier run removed); the other files and names as they were
  // laid out.
  void CheckState(const FileTree& tree, const std::string& where) {
    for (const Listing& listing : listings_) {
      const Node* file = tree.Find(listing.path);
      const bool former = Holds(file, listing.former);
      const bool cleaned = Holds(file, listing.cleaned);
      const bool backupWhole = Holds(tree.Find(listing.backupPath), listing.former);
      if (!former && !cleaned && !(scenario_.inPlace && file != nullptr)) {
        Problem(where + listing.name + " " + Describe(file, listing));
      } else if (!former && !backupWhole && !listing.takenTwice) {
        Problem(where + listing.name + " " + Describe(file, listing) + " but its backup " +
                Describe(tree.Find(listing.backupPath), listing));
      }
    }
    CheckEarlierRemovedKept(tree, where, "");
    for (const auto& [name, bytes] : scenario_.files) {
      const std::string path = PathOf(name);
      if (!IsListingOrBackup(path) && !Holds(tree.Find(path), bytes)) Problem(where + name + " changed");
    }
    for (const auto& [name, existing] : scenario_.links) {
      if (tree.InodeAt(PathOf(name)) != tree.InodeAt(PathOf(existing))) {
        Problem(where + name + " no longer names the file " + existing);
      }
    }
  }

  // A run killed at any moment leaves at most one temporary file of its own
  // in a directory (the next run there sweeps it once it is old), and at
  // most one earlier backup kept aside (which waits for its owner).
  void CheckTemporaries(const FileTree& tree, const std::string& where) {
    for (const auto& [inode, node] : tree.nodes) {
      if (!node.directory) continue;
      std::string names;
      int temporaries = 0;
      int kept = 0;
      for (const auto& [name, entry] : node.entries) {
        if (!name.starts_with(".dravelt-")) continue;
        ++(name.starts_with(".dravelt-kept-") ? kept : temporaries);
        names += " " + name;
      }
      if (temporaries > 1 || kept > 1) {
        Problem(where + std::to_string(temporaries) + " temporaries and " + std::to_string(kept) +
                " kept backups in one directory:" + names);
      }
    }
  }

  // Once the run has ended (with status 0, or 1 after a failure), nothing it did may be lost.
  void CheckEverythingOnDisk(const FileTree& tree, const std::string& where) {
    for (const Listing& listing : listings_) {
      const Node* file = tree.Find(listing.path);
      const Node* backup = tree.Find(listing.backupPath);
      if (!Holds(file, listing.cleaned)) Problem(where + "at the end " + listing.name + " " + Describe(file, listing));
      if (!Holds(backup, listing.backupAtTheEnd)) {
        Problem(where + "at the end the backup of " + listing.name + " " + Describe(backup, listing));
      }
    }
  }

  // The machine boots on the state and the program runs again: it ends with
  // the scenario's status, every listing cleaned (and, where asked, every backup the
  // content from before the first run). A listing left half rewritten in
  // place cannot be told from a listing of that content, so no second run
  // is judged there.
  void RunAgain(const FileTree& tree, const std::string& where) {
    if (PartlyRewritten(tree)) {
      ++report_.partlyRewritten;
      return;
    }
    const std::unique_ptr<MemoryEnv> booted = Boot(tree);
    MemoryEnv& env = *booted;
    constexpr long kPastTheSweepsMinute = 120;
    if (scenario_.secondRunMuchLater) env.AdvanceClock(kPastTheSweepsMinute);
    const RunResult run = RunProgram(env);
    if (run.status != scenario_.status || !run.escaped.empty()) {
      Problem(where + "the second run: exit status " + std::to_string(run.status) + " " + run.escaped);
      return;
    }
    CheckEarlierRemovedKept(env.Live(), where, "after the second run ");
    for (const Listing& listing : listings_) {
      const Node* file = env.Live().Find(listing.path);
      const Node* backup = env.Live().Find(listing.backupPath);
      if (!Holds(file, listing.cleaned)) {
        Problem(where + "after the second run " + listing.name + " " + Describe(file, listing));
      }
      // (Where only an earlier backup holds removed lines, it is enough that
      // some whole file holds them, checked above.)
      if (checks_.secondRunKeepsTheBackup && listing.earlierRemoved.empty() && !Holds(backup, listing.former)) {
        Problem(where + "after the second run the backup of " + listing.name + " " + Describe(backup, listing));
      }
    }
  }

  const PowerLossScenario& scenario_;
  const PowerLossChecks checks_;
  const FileTree start_;
  std::vector<Listing> listings_;
  std::set<std::string> seen_;
  std::set<std::string> inLogOrder_;
  PowerLossReport report_;
};

}  // namespace

PowerLossReport SimulatePowerLoss(const PowerLossScenario& scenario, const PowerLossChecks& checks) {
  return Simulation(scenario, checks).Run();
}

}  // namespace reliability
