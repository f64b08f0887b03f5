// Power loss at every moment of a run: the run is made once on the
// in-memory file system (MemoryEnv) keeping only what an fsync made
// durable; from every state a crash after any of its host calls may leave, the machine
// "boots" again on a fresh host over that state, which must hold the
// listings as the program promises, and runs the program once more.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/testing/persisted_states.h"

namespace reliability {

struct PowerLossScenario {
  std::string name;                                        // for test names: letters, digits, _
  std::vector<std::pair<std::string, std::string>> files = {};  // name (below the run's directory) and bytes
  std::vector<std::pair<std::string, std::string>> links = {};  // more names (name, existing file) for a file
  std::string arguments = {};                                   // the command line (one argument)
  std::vector<std::string> names = {};                          // or several arguments, one name each
  std::vector<std::string> listings = {};                       // the listings it cleans
  int status = 0;                                               // the exit status of the run (and of a run after a crash)
  bool writeBehind = true;                                 // as shipped
  // The listings are rewritten in place (a rename could not keep their
  // links): while that runs a listing holds part of each content, and only
  // its backup keeps the content from before the run.
  bool inPlace = false;
  // The run after a crash comes over a minute later, when a sweep of old
  // leftovers finds every hidden file old enough.
  bool secondRunMuchLater = false;
};

// Test output names a scenario by its name.
inline void PrintTo(const PowerLossScenario& scenario, std::ostream* out) { *out << scenario.name; }

struct PowerLossReport {
  int crashPoints = 0;       // host calls of the run: a crash may follow each
  int states = 0;            // distinct persisted states checked (every model)
  int statesInLogOrder = 0;  // of them, the states the log-order model gives
  int partlyRewritten = 0;   // states with a listing part rewritten in place (no second run is judged there)
  std::vector<std::string> problems;
};

struct PowerLossChecks {
  // The second run must also leave every backup the content from before
  // the first run (not only its status and a cleaned listing).
  bool secondRunKeepsTheBackup = false;
};

// Runs the scenario and checks every persisted state after every host call,
// under both models of what reaches the disk.
PowerLossReport SimulatePowerLoss(const PowerLossScenario& scenario, const PowerLossChecks& checks);

}  // namespace reliability
