// A whole run on a terminal sends the same bytes, refresh by refresh,
// whether the display lets the console keep its counts back until a refresh
// or takes every write at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/video/video.h"
#include "tests/support/in_process_run.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uploader_listing.h"
#include "tests/support/working_directory.h"

namespace cleanuptest {
namespace {

constexpr int kListingLines = 30000;
// Each read of the clock is 17 ms on: every console output that tells the
// display of itself refreshes the terminal.
constexpr uint64_t kClockStep = 17'000'000;
// The counters are shown once for the lines the backup's block holds, so
// the run tells the display of its output about twice a block.
constexpr size_t kEnoughRefreshes = 1500;

std::vector<std::string> terminalWrites;
uint64_t now = 0;
int clockReadsWithCountsPending = 0;

uint64_t ScriptedClock() {
  if (platform::CurrentHost().display.pendingWriter != nullptr) ++clockReadsWithCountsPending;
  now += kClockStep;
  return now;
}

struct TerminalRun {
  int status = -1;
  std::vector<std::string> writes;  // one per refresh, in order
  std::vector<uint8_t> memory;      // display memory at the end
  int clockReadsWithCountsPending = 0;
  std::string counters;             // row 10 of the window
};

TerminalRun RunOnTerminal(const testsupport::ScratchWorkingDirectory& directory, bool keepsWritesPending) {
  testsupport::WriteFileBytes(directory.File("DIR20"), testsupport::UploaderListing(kListingLines));
  testsupport::ScopedHost scope;
  platform::Host& host = scope.host();
  host.io.stdoutIsConsole = true;
  host.display.keepsWritesPending = keepsWritesPending;
  host.terminal.attached = true;
  host.terminal.ownsProcessEnd = false;
  host.terminal.traits = platform::presenter::TerminalTraits{};
  host.terminal.writer = [](std::string_view bytes) { terminalWrites.emplace_back(bytes); };
  host.terminal.clock = ScriptedClock;
  terminalWrites.clear();
  now = 1'000'000'000;
  clockReadsWithCountsPending = 0;

  TerminalRun run;
  const testsupport::InProcessRun program = testsupport::RunProgramInProcess("DIR20");
  EXPECT_EQ(program.escaped, "");
  run.status = program.status;
  run.writes = terminalWrites;
  run.memory.assign(platform::video::Memory(), platform::video::Memory() + platform::video::kMemoryBytes);
  run.clockReadsWithCountsPending = clockReadsWithCountsPending;
  run.counters = testsupport::RowText(10, 3, 60);
  return run;
}

TEST(TerminalFrames, AreTheSameWithTheCountsKeptBackAsWithEveryWriteAtOnce) {
  const testsupport::ScratchWorkingDirectory directory;
  const TerminalRun atOnce = RunOnTerminal(directory, false);
  const TerminalRun keptBack = RunOnTerminal(directory, true);

  ASSERT_EQ(atOnce.status, 0);
  ASSERT_EQ(keptBack.status, 0);
  EXPECT_EQ(atOnce.counters, "Reading line  20000                  Lines removed:  10000");
  EXPECT_EQ(atOnce.clockReadsWithCountsPending, 0);
  // Nearly every count waits for its refresh: the kept and the removed count
  // are printed between two refreshes.
  EXPECT_GT(static_cast<size_t>(keptBack.clockReadsWithCountsPending), kEnoughRefreshes);
  EXPECT_GT(atOnce.writes.size(), kEnoughRefreshes) << "refreshes during the run";

  ASSERT_EQ(keptBack.writes.size(), atOnce.writes.size());
  for (size_t i = 0; i < atOnce.writes.size(); ++i) {
    ASSERT_EQ(keptBack.writes[i], atOnce.writes[i]) << "write " << i;
  }
  EXPECT_TRUE(keptBack.memory == atOnce.memory);
}

}  // namespace
}  // namespace cleanuptest
