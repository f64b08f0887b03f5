// A read of the backup that fails in the middle of a listing ends the run
// with the counters as the lines before the failing one left them, as a
// loop over single lines shows them, and with that loop's line read last.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cleanup/state.h"
#include "platform/dos/testing/fault_env.h"
#include "platform/host/host.h"
#include "tests/support/caches.h"
#include "tests/support/in_process_run.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace cleanuptest {
namespace {

constexpr size_t kBlock = 512;

struct Line {
  std::string bytes;  // with its CR LF
  bool removed;
};

// Lines of changing lengths, every third an uploader line.
std::vector<Line> ListingLines() {
  std::vector<Line> lines;
  for (int i = 0; i < 400; ++i) {
    if (i % 3 == 2) {
      lines.push_back({"        | Uploaded by: Caller " + std::to_string(i % 7) + "\r\n", true});
    } else {
      lines.push_back({"FILE" + std::to_string(i) + ".ZIP " + std::string(static_cast<size_t>(i % 41), 'd') + "\r\n", false});
    }
  }
  return lines;
}

std::string Count(int value) { return " " + std::to_string(value) + " "; }

TEST(FailureCounts, AFailedReadShowsTheCountsOfTheLinesBeforeIt) {
  const std::vector<Line> lines = ListingLines();
  std::string listing;
  for (const Line& line : lines) listing += line.bytes;
  const size_t blocks = (listing.size() + kBlock - 1) / kBlock;
  ASSERT_GT(blocks, 20u);

  for (size_t failing = 2; failing <= blocks; ++failing) {
    SCOPED_TRACE("read " + std::to_string(failing) + " of the backup fails");
    // The lines that end before the failing read's block; the read comes
    // within the next line (or before it, where a line ends at the block's end).
    int kept = 0;
    int removed = 0;
    bool lastKept = false;
    std::string lastRead;
    size_t end = 0;
    for (const Line& line : lines) {
      end += line.bytes.size();
      if (end > (failing - 1) * kBlock) break;
      (line.removed ? removed : kept) += 1;
      lastKept = !line.removed;
      lastRead = line.bytes.substr(0, line.bytes.size() - 2);
    }

    const testsupport::ScratchWorkingDirectory directory;
    testsupport::WriteFileBytes(directory.File("DIR20"), listing);
    testsupport::ScopedHost scope;
    scope.host().io.stdoutIsConsole = true;
    platform::FaultInjectingEnv faults;
    scope.host().fileSystem.Install(faults, platform::NoCaches());
    faults.FailNth(platform::HostCall::Read, static_cast<int>(failing), EIO, "DIR20.BAK");
    const testsupport::InProcessRun run = testsupport::RunProgramInProcess("DIR20");
    ASSERT_EQ(run.status, 1);
    // The trap's message follows the counter printed last; the other one stands before it.
    const std::string keptText = "Reading line " + Count(kept);
    const std::string removedText = "Lines removed: " + Count(removed);
    if (kept != 0) {
      EXPECT_EQ(testsupport::RowText(10, 3, 2 + static_cast<int>(keptText.size())), keptText);
    }
    if (removed != 0 && !lastKept) {
      EXPECT_EQ(testsupport::RowText(10, 40, 39 + static_cast<int>(removedText.size())), removedText);
    }
    EXPECT_EQ(testsupport::ReadFileBytes(directory.File("DIR20")), listing);
    EXPECT_EQ(cleanup::CurrentLine, lastRead);
  }
}

// A quiet run, whose batches go on from block to block, fails at the same
// read, leaves the listing as it was and has read the same line last; its
// complete run leaves the cleaned listing.
TEST(FailureCounts, AQuietRunFailsAtTheSameReadWithTheSameLineReadLast) {
  const std::vector<Line> lines = ListingLines();
  std::string listing;
  for (const Line& line : lines) listing += line.bytes;
  const size_t blocks = (listing.size() + kBlock - 1) / kBlock;
  for (size_t failing = 2; failing <= blocks + 1; ++failing) {
    SCOPED_TRACE("read " + std::to_string(failing) + " of the backup fails");
    std::string lastRead;
    size_t end = 0;
    for (const Line& line : lines) {
      end += line.bytes.size();
      if (end > (failing - 1) * kBlock) break;
      lastRead = line.bytes.substr(0, line.bytes.size() - 2);
    }
    const testsupport::ScratchWorkingDirectory directory;
    testsupport::WriteFileBytes(directory.File("DIR20"), listing);
    testsupport::ScopedHost scope;
    platform::FaultInjectingEnv faults;
    scope.host().fileSystem.Install(faults, platform::NoCaches());
    faults.FailNth(platform::HostCall::Read, static_cast<int>(failing), EIO, "DIR20.BAK");
    ASSERT_EQ(testsupport::RunProgramInProcess(std::vector<std::string>{"-q", "DIR20"}).status, 1);
    EXPECT_EQ(testsupport::ReadFileBytes(directory.File("DIR20")), listing);
    EXPECT_EQ(cleanup::CurrentLine, lastRead);
  }
  const testsupport::ScratchWorkingDirectory directory;
  testsupport::WriteFileBytes(directory.File("DIR20"), listing);
  testsupport::ScopedHost scope;
  ASSERT_EQ(testsupport::RunProgramInProcess(std::vector<std::string>{"-q", "DIR20"}).status, 0);
  std::string cleaned;
  for (const Line& line : lines) cleaned += line.removed ? "" : line.bytes;
  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("DIR20")), cleaned);
  EXPECT_EQ(cleanup::CurrentLine, lines.back().bytes.substr(0, lines.back().bytes.size() - 2));
}

TEST(FailureCounts, ACompleteRunEndsWithTheLastLineRead) {
  const std::vector<Line> lines = ListingLines();
  std::string listing;
  for (const Line& line : lines) listing += line.bytes;
  const testsupport::ScratchWorkingDirectory directory;
  testsupport::WriteFileBytes(directory.File("DIR20"), listing + "last line, no line end");
  testsupport::ScopedHost scope;
  scope.host().io.stdoutIsConsole = true;
  ASSERT_EQ(testsupport::RunProgramInProcess("DIR20").status, 0);
  EXPECT_EQ(cleanup::CurrentLine, "last line, no line end");
}

}  // namespace
}  // namespace cleanuptest
