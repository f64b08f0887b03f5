// Power loss at every host call of a run (power_loss.h): from every state
// the disk may hold then, each listing is whole, as it was or cleaned; a
// cleaned listing stands only beside its whole backup; a run that ended
// (with status 0, or 1 after a failure) has every listing it replaced and
// its backup on the disk; and the next run ends as the first did.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/reliability/power_loss.h"
#include "tests/reliability/sweep_scenarios.h"

namespace reliability {
namespace {

// Small listings: each crash point gives every combination of its unsynced
// changes, and every distinct state is booted and run again.
std::vector<PowerLossScenario> Scenarios() {
  std::vector<PowerLossScenario> scenarios;
  scenarios.push_back({.name = "OneListing",
                       .files = {{"LISTING", ListingOfLines(24)}},
                       .arguments = "LISTING",
                       .listings = {"LISTING"}});
  scenarios.push_back({.name = "ListOfThree",
                       .files = {{"DIR1", ListingOfLines(9, 1)},
                                 {"DIR2", ListingOfLines(13, 2)},
                                 {"DIR3", ListingOfLines(5, 3)},
                                 {"LISTS", "DIR1, DIR2\r\n \"DIR3\"\r\n"}},
                       .arguments = "@LISTS",
                       .listings = {"DIR1", "DIR2", "DIR3"}});
  scenarios.push_back({.name = "ListOfThreeInTwoDirectories",
                       .files = {{"DIR1", ListingOfLines(9, 4)},
                                 {"AREA2/DIR2", ListingOfLines(13, 5)},
                                 {"AREA2/DIR3", ListingOfLines(5, 6)},
                                 {"LISTS", "DIR1\r\nAREA2\\DIR2\r\nAREA2\\DIR3\r\n"}},
                       .arguments = "@LISTS",
                       .listings = {"DIR1", "AREA2\\DIR2", "AREA2\\DIR3"}});
  // With more listings to come, a listing's directory sync after its rename
  // waits for the next listing's first sync in that directory, or for the
  // end: several names in one directory, in two directories taken in turn
  // (each sync elsewhere makes the waiting one durable first), and runs that
  // end with status 1, after a name that fails (the run goes on) and at a
  // list file's item that fails (the run ends there).
  scenarios.push_back({.name = "SeveralNames",
                       .files = {{"DIR1", ListingOfLines(9, 13)},
                                 {"DIR2", ListingOfLines(13, 14)},
                                 {"DIR3", ListingOfLines(5, 15)}},
                       .names = {"DIR1", "DIR2", "DIR3"},
                       .listings = {"DIR1", "DIR2", "DIR3"}});
  scenarios.push_back({.name = "SeveralNamesInTwoDirectoriesInTurn",
                       .files = {{"DIR1", ListingOfLines(9, 16)},
                                 {"AREA2/DIR2", ListingOfLines(13, 17)},
                                 {"DIR3", ListingOfLines(5, 18)}},
                       .names = {"DIR1", "AREA2/DIR2", "DIR3"},
                       .listings = {"DIR1", "AREA2/DIR2", "DIR3"}});
  // A listing named twice, another between: the second take finds it clean
  // while the first take's directory sync may still wait.
  scenarios.push_back({.name = "OneNameTwice",
                       .files = {{"DIR1", ListingOfLines(9, 23)}, {"DIR2", ListingOfLines(13, 24)}},
                       .names = {"DIR1", "DIR2", "DIR1"},
                       .listings = {"DIR1", "DIR2"}});
  scenarios.push_back({.name = "OneNameTwiceInARow",
                       .files = {{"DIR1", ListingOfLines(9, 25)}},
                       .names = {"DIR1", "DIR1"},
                       .listings = {"DIR1"}});
  scenarios.push_back({.name = "SeveralNamesOneMissing",
                       .files = {{"DIR1", ListingOfLines(9, 19)}, {"DIR3", ListingOfLines(5, 20)}},
                       .names = {"DIR1", "MISSING", "DIR3"},
                       .listings = {"DIR1", "DIR3"},
                       .status = 1});
  scenarios.push_back({.name = "ListEndingAtAMissingItem",
                       .files = {{"DIR1", ListingOfLines(9, 21)},
                                 {"DIR3", ListingOfLines(5, 22)},
                                 {"LISTS", "DIR1\r\nMISSING\r\nDIR3\r\n"}},
                       .arguments = "@LISTS",
                       .listings = {"DIR1"},
                       .status = 1});
  scenarios.push_back({.name = "OlderBackup",
                       .files = {{"LISTING", ListingOfLines(24, 7)}, {"LISTING.BAK", ListingOfLines(30, 8)}},
                       .arguments = "LISTING",
                       .listings = {"LISTING"}});
  // Runs that remove nothing (the listing is clean already), alone and beside
  // a backup from an earlier run that holds the lines that run removed; and
  // the earlier-backup run again with the run after a crash over a minute
  // later, when every hidden file is old enough for a sweep.
  const std::string clean = CleanedListing(ListingOfLines(24, 10));
  scenarios.push_back({.name = "RemovesNothing", .files = {{"LISTING", clean}}, .arguments = "LISTING",
                       .listings = {"LISTING"}});
  scenarios.push_back({.name = "RemovesNothingBesideAnEarlierBackup",
                       .files = {{"LISTING", clean}, {"LISTING.BAK", ListingOfLines(24, 10)}},
                       .arguments = "LISTING",
                       .listings = {"LISTING"},
                       .secondRunMuchLater = true});
  scenarios.push_back({.name = "OlderBackupRunAgainMuchLater",
                       .files = {{"LISTING", ListingOfLines(24, 11)}, {"LISTING.BAK", ListingOfLines(30, 12)}},
                       .arguments = "LISTING",
                       .listings = {"LISTING"},
                       .secondRunMuchLater = true});
  // A listing with a second name cannot be renamed over: it is rewritten in place.
  scenarios.push_back({.name = "InPlaceHardLinked",
                       .files = {{"LISTING", ListingOfLines(24, 9)}},
                       .links = {{"SAMEFILE", "LISTING"}},
                       .arguments = "LISTING",
                       .listings = {"LISTING"},
                       .inPlace = true});
  // Each with the layer writing through as well as behind (as shipped).
  std::vector<PowerLossScenario> both;
  for (const PowerLossScenario& scenario : scenarios) {
    both.push_back(scenario);
    PowerLossScenario through = scenario;
    through.name += "WriteThrough";
    through.writeBehind = false;
    both.push_back(std::move(through));
  }
  return both;
}

std::string Shown(const std::vector<std::string>& problems) {
  constexpr size_t kShown = 20;
  std::string shown;
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) shown += problems[i] + "\n";
  return std::to_string(problems.size()) + " problem(s), the first ones:\n" + shown;
}

// What the scenarios run in this process checked, together.
struct Totals {
  int scenarios = 0;
  int crashPoints = 0;
  int states = 0;
};

class PowerLoss : public ::testing::TestWithParam<PowerLossScenario> {
 protected:
  // Runs the simulation and prints what it checked.
  static PowerLossReport Simulate(const PowerLossChecks& checks) {
    const auto started = std::chrono::steady_clock::now();
    const PowerLossReport report = SimulatePowerLoss(GetParam(), checks);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("[ power    ] %s: %d crash points, %d persisted states (%d of them in log order, %d half "
                "rewritten in place), %lld ms\n",
                GetParam().name.c_str(), report.crashPoints, report.states, report.statesInLogOrder,
                report.partlyRewritten, static_cast<long long>(elapsed.count()));
    totals_.scenarios += 1;
    totals_.crashPoints += report.crashPoints;
    totals_.states += report.states;
    return report;
  }

  static void TearDownTestSuite() {
    if (totals_.scenarios == 0) return;
    std::printf("[ power    ] in all %d scenario(s) run here: %d crash points, %d persisted states\n",
                totals_.scenarios, totals_.crashPoints, totals_.states);
    totals_ = {};
  }

 private:
  static inline Totals totals_{};
};

TEST_P(PowerLoss, EveryCrashLeavesTheListingWholeBesideItsBackup) {
  const PowerLossReport report = Simulate({});
  EXPECT_GT(report.crashPoints, 0);
  EXPECT_TRUE(report.problems.empty()) << Shown(report.problems);
}

// A second run over a listing cleaned before the crash removes nothing, so
// it must not replace the backup that holds the removed lines by a copy of
// the cleaned listing. Off until the program leaves such a run's files
// alone ("a run that removes nothing changes nothing").
TEST_P(PowerLoss, TheRunAfterACrashKeepsTheBackup) {
  const PowerLossReport report = Simulate({.secondRunKeepsTheBackup = true});
  EXPECT_TRUE(report.problems.empty()) << Shown(report.problems);
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerLoss, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<PowerLossScenario>& run) { return run.param.name; });

}  // namespace
}  // namespace reliability
