// End to end with the built program: a run killed with SIGKILL (which no
// handler sees) at 30 moments spread over the run on a large listing, each
// followed by a second run; and two runs on one listing started together.
// Nothing of the listing may be lost, whatever the moment or interleaving.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uploader_listing.h"

namespace {

using testsupport::ProgramPath;
using testsupport::FileExists;
using testsupport::ReadFileBytes;

// About 8 MB of CR LF lines, every third one an uploader line.
const std::string& LargeListing() {
  static const std::string listing = testsupport::UploaderListing(200'000);
  return listing;
}

const std::string& CleanedLargeListing() {
  static const std::string cleaned = testsupport::WithoutUploaderLines(LargeListing());
  return cleaned;
}

// Starts the program on DIR20 in `directory`, its output headless (to /dev/null).
pid_t Start(const std::string& directory) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int sink = ::open("/dev/null", O_WRONLY);
    if (sink < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
    ::dup2(sink, STDOUT_FILENO);
    ::dup2(sink, STDERR_FILENO);
    ::execl(ProgramPath().c_str(), "dravelt", "DIR20", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

int Finish(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Contents(const std::string& path) { return FileExists(path) ? ReadFileBytes(path) : "(missing)"; }

// The hidden files a killed run may leave: temporaries, and an earlier
// backup kept aside (".dravelt-kept-"), which it puts back on any failure.
struct Hidden {
  size_t temporaries = 0;
  size_t kept = 0;
};
Hidden HiddenFilesIn(const std::string& directory) {
  Hidden hidden;
  for (const std::string& name : testsupport::TemporaryFilesIn(directory)) {
    ++(name.find(".dravelt-kept-") != std::string::npos ? hidden.kept : hidden.temporaries);
  }
  return hidden;
}

TEST(KilledRun, NothingIsLostAtAnyMomentAndTheSecondRunIsCorrect) {
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  // How long a whole run takes here, so the moments spread over it: the
  // quickest of three, as a loaded machine makes single runs slow at random.
  std::chrono::nanoseconds runTime = std::chrono::nanoseconds::max();
  for (int round = 0; round < 3; ++round) {
    testsupport::TempDir directory;
    testsupport::WriteFileBytes(directory.File("DIR20"), LargeListing());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Finish(Start(directory.path())), 0);
    runTime = std::min<std::chrono::nanoseconds>(runTime, std::chrono::steady_clock::now() - started);
    ASSERT_EQ(ReadFileBytes(directory.File("DIR20")), CleanedLargeListing());
  }

  constexpr int kMoments = 30;
  int killedMidRun = 0;
  for (int moment = 0; moment < kMoments; ++moment) {
    const auto delay = runTime * (2 * moment + 1) / (2 * kMoments);
    SCOPED_TRACE("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
                 " us");
    testsupport::TempDir directory;
    const std::string listingPath = directory.File("DIR20");
    const std::string backupPath = directory.File("DIR20.BAK");
    testsupport::WriteFileBytes(listingPath, LargeListing());
    // Every other run finds a backup from an earlier run, which it keeps
    // under a hidden name until it knows the listing changes.
    const bool earlierBackup = moment % 2 == 1;
    const std::string earlier = "an earlier backup\r\n";
    if (earlierBackup) testsupport::WriteFileBytes(backupPath, earlier);

    const pid_t run = Start(directory.path());
    std::this_thread::sleep_for(delay);
    ::kill(run, SIGKILL);
    if (Finish(run) == 128 + SIGKILL) ++killedMidRun;

    const std::string inListing = Contents(listingPath);
    EXPECT_TRUE(inListing == LargeListing() || inListing == CleanedLargeListing())
        << "the listing is half written: " << inListing.size() << " bytes";
    const std::string inBackup = Contents(backupPath);
    EXPECT_TRUE(inBackup == (earlierBackup ? earlier : "(missing)") || inBackup == LargeListing())
        << "the backup is not whole: " << inBackup.size() << " bytes";
    // At most one temporary, and at most the earlier backup kept aside.
    EXPECT_LE(HiddenFilesIn(directory.path()).temporaries, 1u);
    EXPECT_LE(HiddenFilesIn(directory.path()).kept, earlierBackup ? 1u : 0u);

    // Running again, the obvious next step.
    EXPECT_EQ(Finish(Start(directory.path())), 0);
    EXPECT_EQ(Contents(listingPath), CleanedLargeListing());
    // The second run either cleans the listing or, finding it clean,
    // changes nothing: either way the backup holds the removed lines.
    EXPECT_EQ(Contents(backupPath), LargeListing()) << "the backup lost the removed lines";
    EXPECT_LE(HiddenFilesIn(directory.path()).temporaries, 1u) << "the second run leaves none of its own";
    EXPECT_LE(HiddenFilesIn(directory.path()).kept, earlierBackup ? 1u : 0u) << "the second run leaves none of its own";
  }
  EXPECT_GE(killedMidRun, kMoments / 2) << "most kills must fall inside a run";
}

// Whether some regular file in `directory` holds `content`.
bool SomeFileHolds(const std::string& directory, const std::string& content) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file() && entry.file_size() == content.size() && ReadFileBytes(entry.path()) == content) {
      return true;
    }
  }
  return false;
}

// A run that removes nothing (the listing is clean) beside a backup from an
// earlier run, which alone holds the lines that run removed: killed at 20
// moments spread over it, then run again. The removed lines are always in a
// whole file, and at most one hidden file is left.
TEST(KilledRun, ARunThatRemovesNothingNeverLosesTheEarlierBackup) {
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  std::chrono::nanoseconds runTime;
  {
    testsupport::TempDir directory;
    testsupport::WriteFileBytes(directory.File("DIR20"), CleanedLargeListing());
    testsupport::WriteFileBytes(directory.File("DIR20.BAK"), LargeListing());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Finish(Start(directory.path())), 0);
    runTime = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(ReadFileBytes(directory.File("DIR20.BAK")), LargeListing()) << "a run that removes nothing changes nothing";
  }
  constexpr int kMoments = 20;
  for (int moment = 0; moment < kMoments; ++moment) {
    const auto delay = runTime * (2 * moment + 1) / (2 * kMoments);
    SCOPED_TRACE("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
                 " us");
    testsupport::TempDir directory;
    testsupport::WriteFileBytes(directory.File("DIR20"), CleanedLargeListing());
    testsupport::WriteFileBytes(directory.File("DIR20.BAK"), LargeListing());
    // Made by yesterday's run: its stamp is a day old.
    const struct timespec yesterday[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, directory.File("DIR20.BAK").c_str(), yesterday, 0), 0);
    const pid_t run = Start(directory.path());
    std::this_thread::sleep_for(delay);
    ::kill(run, SIGKILL);
    Finish(run);
    EXPECT_TRUE(SomeFileHolds(directory.path(), LargeListing())) << "the removed lines are in no whole file";
    EXPECT_LE(testsupport::TemporaryFilesIn(directory.path()).size(), 1u);

    EXPECT_EQ(Finish(Start(directory.path())), 0);
    EXPECT_EQ(Contents(directory.File("DIR20")), CleanedLargeListing());
    EXPECT_TRUE(SomeFileHolds(directory.path(), LargeListing())) << "the second run lost the removed lines";
    EXPECT_LE(testsupport::TemporaryFilesIn(directory.path()).size(), 1u);
  }
}

// Runs started together on one listing: each either cleans it, finds it
// clean and changes nothing, or is kept out by another's lock (status 1);
// at least one does the work, and the backup always keeps the removed lines
// (a run that comes after another's commit must not back up the clean copy).
TEST(ConcurrentRuns, RunsStartedTogetherKeepTheBackupWithTheRemovedLines) {
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  for (const int runs : {2, 20}) {
    for (int trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(std::to_string(runs) + " runs, trial " + std::to_string(trial));
      testsupport::TempDir directory;
      testsupport::WriteFileBytes(directory.File("DIR20"), LargeListing());
      std::vector<pid_t> started;
      for (int run = 0; run < runs; ++run) started.push_back(Start(directory.path()));
      int succeeded = 0;
      for (const pid_t run : started) {
        const int status = Finish(run);
        EXPECT_TRUE(status == 0 || status == 1) << status;
        if (status == 0) ++succeeded;
      }
      EXPECT_GE(succeeded, 1);
      EXPECT_EQ(Contents(directory.File("DIR20")), CleanedLargeListing());
      EXPECT_EQ(Contents(directory.File("DIR20.BAK")), LargeListing()) << "the backup lost the removed lines";
      EXPECT_TRUE(testsupport::TemporaryFilesIn(directory.path()).empty());
    }
  }
}

}  // namespace
