// A whole run waits for its window's retrace delays only while the picture
// is on a terminal: headless, the same run asks for the same delays and
// neither sleeps nor draws anything for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/video/presenter.h"
#include "tests/support/in_process_run.h"
#include "tests/support/scoped_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace cleanuptest {
namespace {

const std::string kListing = "FILE.ZIP  12345  A file\r\nFILE.ZIP  Uploaded by: Someone\r\n";

std::vector<uint64_t> sleeps;
std::vector<std::string> terminalWrites;

struct PacedRun {
  int status = -1;
  uint64_t unitsAsked = 0;
  uint64_t sleptNanoseconds = 0;
  size_t sleeps = 0;
  size_t terminalWrites = 0;
};

// The run on a host whose retrace delays would really sleep (into the
// test's sleeper) and whose terminal is attached; standard output on the
// terminal or not.
PacedRun RunPaced(const std::vector<std::string>& arguments, bool stdoutOnTheTerminal) {
  testsupport::ScopedHost scope;
  platform::Host& host = scope.host();
  host.display.delaysSleep = true;
  host.io.stdoutIsConsole = stdoutOnTheTerminal;
  host.terminal.attached = true;
  host.terminal.ownsProcessEnd = false;
  host.terminal.traits = platform::presenter::TerminalTraits{};
  host.terminal.writer = [](std::string_view bytes) { terminalWrites.emplace_back(bytes); };
  host.terminal.sleeper = [](uint64_t nanoseconds) { sleeps.push_back(nanoseconds); };
  sleeps.clear();
  terminalWrites.clear();

  PacedRun run;
  const testsupport::InProcessRun program = testsupport::RunProgramInProcess(arguments);
  EXPECT_EQ(program.escaped, "");
  run.status = program.status;
  run.unitsAsked = host.display.delayUnitsWaited;
  run.sleptNanoseconds = std::accumulate(sleeps.begin(), sleeps.end(), uint64_t{0});
  run.sleeps = sleeps.size();
  run.terminalWrites = terminalWrites.size();
  return run;
}

TEST(RetracePacing, OnlyAShownPictureWaitsForItsDelays) {
  const testsupport::ScratchWorkingDirectory directory;
  testsupport::WriteFileBytes(directory.File("DIR20"), kListing);

  const PacedRun shown = RunPaced({"DIR20"}, true);
  ASSERT_EQ(shown.status, 0);
  ASSERT_GT(shown.unitsAsked, 0u) << "the window's growth asks for delays";
  EXPECT_EQ(shown.sleptNanoseconds, shown.unitsAsked * platform::presenter::kRetraceDelayUnitNanoseconds);
  EXPECT_GT(shown.terminalWrites, shown.sleeps) << "every delay refreshes first";

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool stdoutOnTheTerminal;
  };
  const Case headless[] = {
      {"quiet on a terminal", {"-q", "DIR20"}, true},
      {"dry run on a terminal", {"-n", "DIR20"}, true},
      {"summary on a terminal", {"-s", "DIR20"}, true},
      {"standard output redirected", {"DIR20"}, false},
  };
  for (const Case& c : headless) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFileBytes(directory.File("DIR20"), kListing);
    const PacedRun run = RunPaced(c.arguments, c.stdoutOnTheTerminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.unitsAsked, shown.unitsAsked) << "the same delays asked for";
    EXPECT_EQ(run.sleeps, 0u);
    EXPECT_EQ(run.terminalWrites, 0u) << "nothing drawn, not even at the end";
  }
}

}  // namespace
}  // namespace cleanuptest
