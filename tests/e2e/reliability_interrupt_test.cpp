// End to end in a real terminal (tmux, 80x25): SIGINT and SIGTERM sent to a
// long run at different moments. The terminal is given back (cursor shown,
// attributes reset, the shell writing below the picture), the status is
// 128 + the signal, the listing is as it was and the backup whole (or not
// made yet), with no temporary file left.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::TerminalScreen;
using testsupport::TmuxSession;

// The runs are the program over the test faults, beneath the caches as
// shipped, with every read of the listing and of its backup slowed: the copy
// and the rewrite each take a few seconds however fast the program gets, so
// every moment below falls well inside the run.
constexpr const char* kSlowReads = "DRAVELT_FAULTS=buffered,slowread:1:40@DIR20";

std::vector<std::string> SlowedRun() { return {"env", kSlowReads, DRAVELT_FAULTS_BINARY, "DIR20"}; }

// 200,000 short lines (about 2.5 MB).
const std::string& LongListing() {
  static const std::string listing = [] {
    std::string text;
    for (int line = 0; line < 200'000; ++line) {
      text += line % 3 == 1 ? "Uploaded by: C" + std::to_string(line % 89) + "\r\n"
                            : "F" + std::to_string(line % 100000) + ".ZIP 1\r\n";
    }
    return text;
  }();
  return listing;
}

// The same number of lines with nothing to remove but the last one: the
// whole rewrite repeats the listing, so nothing of it is made yet.
const std::string& LateChangeListing() {
  static const std::string listing = [] {
    std::string text;
    for (int line = 0; line < 200'000; ++line) text += "F" + std::to_string(line % 100000) + ".ZIP 1\r\n";
    return text + "Uploaded by: C1\r\n";
  }();
  return listing;
}

struct Moment {
  const char* name;
  const char* shown;  // the text on the screen that marks the moment
  int delayMs;        // then wait this long
};

// While the window grows, while the backup is copied, and at a few
// scattered points of the rewrite.
constexpr Moment kMoments[] = {
    {"WindowGrowing", "Strips the uploader", 0},
    {"BackupCopying", "Backing up", 0},
    {"RewriteStarting", "Reading line", 0},
    {"RewriteEarly", "Reading line", 37},
    {"RewriteLater", "Reading line", 113},
};

struct Interruption {
  int signal;
  Moment moment;
};

std::string NameOf(const Interruption& interruption) {
  return std::string(interruption.signal == SIGINT ? "Sigint" : "Sigterm") + interruption.moment.name;
}

void PrintTo(const Interruption& interruption, std::ostream* out) { *out << NameOf(interruption); }

std::vector<Interruption> Interruptions() {
  std::vector<Interruption> all;
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const Moment& moment : kMoments) all.push_back({signal, moment});
  }
  return all;
}

class InterruptedRun : public ::testing::TestWithParam<Interruption> {
 protected:
  void SetUp() override {
    if (!testsupport::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed; end-to-end terminal tests skipped";
  }

  // Sends the signal at the moment of the run in `session` and waits for
  // its end, which must be the signal's.
  static void Interrupt(TmuxSession& session, const Interruption& interruption) {
    ASSERT_TRUE(session.started());
    const int pid = session.ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(session.WaitForText(interruption.moment.shown)) << session.Capture().Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(interruption.moment.delayMs));
    ::kill(pid, interruption.signal);
    const std::optional<int> status = session.WaitForExit();
    ASSERT_TRUE(status.has_value()) << session.Capture().Text();
    ASSERT_EQ(*status, 128 + interruption.signal) << "the run ended before the signal?\n" << session.Capture().Text();
  }
};

TEST_P(InterruptedRun, GivesTheTerminalBackAndKeepsTheListing) {
  testsupport::TempDir directory;
  testsupport::WriteFileBytes(directory.File("DIR20"), LongListing());

  TmuxSession session(SlowedRun(), directory.path(), {25, 80, true, false, "AFTER"});
  ASSERT_NO_FATAL_FAILURE(Interrupt(session, GetParam()));

  const TerminalScreen screen = session.Capture();
  SCOPED_TRACE(screen.Text());
  EXPECT_TRUE(screen.cursorVisible);
  // The restore goes below the picture (the credits end on row 13): the
  // shell writes on row 14, in its own colours.
  EXPECT_EQ(screen.cursorRow, 13);
  EXPECT_EQ(screen.RowText(13, 0, 4), "AFTER");
  for (int column = 0; column < 5; ++column) {
    EXPECT_EQ(screen.cells[13][static_cast<size_t>(column)].foreground, testsupport::kDefaultColour);
    EXPECT_EQ(screen.cells[13][static_cast<size_t>(column)].background, testsupport::kDefaultColour);
    EXPECT_FALSE(screen.cells[13][static_cast<size_t>(column)].blink);
  }
  // An interrupted run leaves the listing as it was, the backup whole or not
  // made, and no temporary file.
  EXPECT_TRUE(testsupport::ReadFileBytes(directory.File("DIR20")) == LongListing()) << "the listing was changed";
  EXPECT_TRUE(!testsupport::FileExists(directory.File("DIR20.BAK")) ||
              testsupport::ReadFileBytes(directory.File("DIR20.BAK")) == LongListing())
      << "the backup is not whole";
  EXPECT_TRUE(testsupport::TemporaryFilesIn(directory.path()).empty());
}

// With a backup from an earlier run at the backup's name, which waits aside
// while the rewrite repeats the listing: the signal puts it back.
TEST_P(InterruptedRun, PutsTheEarlierBackupBackWhileTheRewriteRepeatsTheListing) {
  testsupport::TempDir directory;
  testsupport::WriteFileBytes(directory.File("DIR20"), LateChangeListing());
  const std::string earlier = "an earlier backup\r\n";
  testsupport::WriteFileBytes(directory.File("DIR20.BAK"), earlier);

  TmuxSession session(SlowedRun(), directory.path(), {25, 80, true, false, "AFTER"});
  ASSERT_NO_FATAL_FAILURE(Interrupt(session, GetParam()));
  EXPECT_TRUE(testsupport::ReadFileBytes(directory.File("DIR20")) == LateChangeListing()) << "the listing was changed";
  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("DIR20.BAK")), earlier);
  EXPECT_TRUE(testsupport::TemporaryFilesIn(directory.path()).empty());
}

// The same where the rewrite differs from the listing from its second line
// on, so at the later moments its replacement is under way: the earlier
// backup waits aside until the replacement is renamed over the listing, and
// the signal puts it back whatever block the rewrite had reached.
TEST_P(InterruptedRun, PutsTheEarlierBackupBackWhateverBlockTheRewriteReached) {
  testsupport::TempDir directory;
  testsupport::WriteFileBytes(directory.File("DIR20"), LongListing());
  const std::string earlier = "an earlier backup\r\n";
  testsupport::WriteFileBytes(directory.File("DIR20.BAK"), earlier);

  TmuxSession session(SlowedRun(), directory.path(), {25, 80, true, false, "AFTER"});
  ASSERT_NO_FATAL_FAILURE(Interrupt(session, GetParam()));
  EXPECT_TRUE(testsupport::ReadFileBytes(directory.File("DIR20")) == LongListing()) << "the listing was changed";
  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("DIR20.BAK")), earlier);
  EXPECT_TRUE(testsupport::TemporaryFilesIn(directory.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedRun, ::testing::ValuesIn(Interruptions()),
                         [](const ::testing::TestParamInfo<Interruption>& run) { return NameOf(run.param); });

}  // namespace
