// Runs of several listings on real files, where a listing's directory sync
// after its rename waits for the next directory sync (or the end): how many
// directory syncs each shape of run makes, and what the run says when a
// sync that confirms such a rename fails, at the end, before a sync of
// another directory, or as the next listing's own sync.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/reliability/file_state.h"
#include "tests/reliability/hostile_env.h"
#include "tests/reliability/sweep_checks.h"
#include "tests/reliability/sweep_scenarios.h"
#include "tests/reliability/whole_run.h"
#include "tests/reliability/without_disk_sync.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace reliability {
namespace {

using platform::HostCall;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

constexpr char kTrapText[] = "An error has occured. Error ";
constexpr char kUnconfirmedAtTheEnd[] =
    "dravelt: the listing was replaced but is not confirmed on disk; its backup is whole (error ";

bool IsDirectory(const std::string& path) {
  struct stat found {};
  return ::stat(path.c_str(), &found) == 0 && S_ISDIR(found.st_mode);
}

bool IsRenameOf(const CallRecord& record, const std::string& name) {
  return record.call == HostCall::Renameat && !record.failed && Names(record, name);
}

int Occurrences(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

class DeferredDirectorySync : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir("AREA2", 0755), 0); }

  // Each listing laid out with lines to remove; answers their contents.
  void LayOut(const std::vector<std::string>& listings) {
    int variant = 30;
    for (const std::string& name : listings) {
      const std::string bytes = ListingOfLines(12, variant++);
      WriteFileBytes(name, bytes);
      former_.push_back(bytes);
    }
  }

  void ExpectCleanedBesideWholeBackups(const std::vector<std::string>& listings) {
    for (size_t i = 0; i < listings.size(); ++i) {
      EXPECT_EQ(ReadFileBytes(listings[i]), CleanedListing(former_[i])) << listings[i];
      EXPECT_EQ(ReadFileBytes(listings[i] + ".BAK"), former_[i]) << listings[i] << ".BAK";
    }
    EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
    EXPECT_TRUE(testsupport::TemporaryFilesIn("AREA2").empty());
  }

  // Lays out `names` and runs them with the first directory sync after the
  // rename of `listing` failing with `error`; that sync must come.
  RunResult RunFailingFirstDirectorySyncAfterRenameOf(const std::vector<std::string>& names,
                                                      const std::string& listing, int error) {
    renamed_ = struck_ = false;
    former_.clear();
    LayOut(names);
    WithoutDiskSync disk;
    HostileEnv env(disk);
    env.ActAfter([listing](const CallRecord& record, size_t) { return IsRenameOf(record, listing); },
                 [this] { renamed_ = true; });
    env.FailWhen(
        [this](HostCall call, const std::string& path, size_t) {
          if (!renamed_ || struck_ || call != HostCall::Fsync || !IsDirectory(path)) return false;
          struck_ = true;
          return true;
        },
        error);
    const RunResult result = RunWholeProgram(names, env);
    EXPECT_TRUE(struck_) << "no directory was synced after the rename of " << listing;
    return result;
  }

  testsupport::ScratchWorkingDirectory directory_;
  std::vector<std::string> former_;
  bool renamed_ = false;
  bool struck_ = false;
};

// One listing syncs its directory after its rename as always; with more to
// come, each rename's sync is the next listing's backup sync in that
// directory, and the last one's is the end's. A sync of another directory
// makes the waiting one durable first, so listings in two directories taken
// in turn save nothing.
TEST_F(DeferredDirectorySync, EachShapeOfRunMakesItsDirectorySyncs) {
  const struct {
    const char* shape;
    std::vector<std::string> arguments;
    std::vector<std::string> listings;
    int directorySyncs;
  } cases[] = {
      {"one listing", {"DIR1"}, {"DIR1"}, 2},
      {"a list file of three", {"@LISTS"}, {"DIR1", "DIR2", "DIR3"}, 4},
      {"three names", {"DIR1", "DIR2", "DIR3"}, {"DIR1", "DIR2", "DIR3"}, 4},
      {"three names in two directories in turn", {"DIR1", "AREA2/DIR2", "DIR3"}, {"DIR1", "AREA2/DIR2", "DIR3"}, 6},
      {"three names, the second in another directory", {"AREA2/DIR2", "DIR1", "DIR3"}, {"AREA2/DIR2", "DIR1", "DIR3"}, 5},
  };
  for (const auto& shape : cases) {
    SCOPED_TRACE(shape.shape);
    for (const std::string& name : shape.listings) {
      ::unlink(name.c_str());
      ::unlink((name + ".BAK").c_str());
    }
    former_.clear();
    LayOut(shape.listings);
    WriteFileBytes("LISTS", "DIR1\r\nDIR2\r\nDIR3\r\n");
    WithoutDiskSync disk;
    HostileEnv env(disk);
    const RunResult result = shape.arguments.size() == 1 ? RunWholeProgram(shape.arguments.front(), env)
                                                         : RunWholeProgram(shape.arguments, env);
    EXPECT_EQ(result.status, 0) << result.escaped << testsupport::ScreenText();
    int directorySyncs = 0;
    int fileSyncs = 0;
    for (const CallRecord& record : env.Records()) {
      if (record.call == HostCall::Fsync && !record.failed) ++(IsDirectory(record.path) ? directorySyncs : fileSyncs);
    }
    EXPECT_EQ(directorySyncs, shape.directorySyncs);
    EXPECT_EQ(fileSyncs, 2 * static_cast<int>(shape.listings.size())) << "the backup and the rewrite, each listing";
    ExpectCleanedBesideWholeBackups(shape.listings);
  }
}

// The end's sync of the directory the last rename waits on fails: the
// listings are cleaned beside whole backups, but the last rename is not
// known to be on the disk. The run does not end with status 0, and the end
// says so on the screen (after "Bye!") and on standard error.
TEST_F(DeferredDirectorySync, AFailingSyncAtTheEndSaysTheRenameIsNotConfirmed) {
  for (const int error : {EIO, ENOSPC}) {
    SCOPED_TRACE(strerrorname_np(error));
    const RunResult result = RunFailingFirstDirectorySyncAfterRenameOf({"DIR1", "DIR2"}, "DIR2", error);
    ASSERT_TRUE(struck_);

    EXPECT_EQ(result.status, 1) << result.escaped;
    EXPECT_EQ(testsupport::RowText(20, 1, 4), "Bye!") << testsupport::ScreenText();
    EXPECT_EQ(Occurrences(ScreenAsOneText(), kTrapText), 1) << testsupport::ScreenText();
    EXPECT_EQ(Occurrences(testsupport::StderrText(), "dravelt: "), 1) << testsupport::StderrText();
    EXPECT_EQ(testsupport::StderrText().find(kUnconfirmedAtTheEnd), 0u) << testsupport::StderrText();
    ExpectCleanedBesideWholeBackups({"DIR1", "DIR2"});
  }
}

// The next listing is in another directory: the waiting sync is made first,
// on its own, and fails. Nothing of the next listing depends on it, so the
// run goes on; the end says the earlier rename is not confirmed.
TEST_F(DeferredDirectorySync, AFailingSyncBeforeAnotherDirectorysIsToldAtTheEnd) {
  const RunResult result = RunFailingFirstDirectorySyncAfterRenameOf({"DIR1", "AREA2/DIR2"}, "DIR1", EIO);
  ASSERT_TRUE(struck_);

  EXPECT_EQ(result.status, 1) << result.escaped;
  EXPECT_EQ(testsupport::RowText(20, 1, 4), "Bye!") << testsupport::ScreenText();
  EXPECT_EQ(Occurrences(ScreenAsOneText(), kTrapText), 1) << testsupport::ScreenText();
  EXPECT_EQ(testsupport::StderrText().find(kUnconfirmedAtTheEnd), 0u) << testsupport::StderrText();
  ExpectCleanedBesideWholeBackups({"DIR1", "AREA2/DIR2"});
}

// The next listing's backup sync in the same directory, which covers the
// waiting one, fails: that is the next listing's failure (it is left as it
// was), told once; the earlier listing is cleaned, and the run's status says
// that not everything is confirmed.
TEST_F(DeferredDirectorySync, AFailingSyncThatCoversTheWaitingOneIsTheNextListingsFailure) {
  const RunResult result = RunFailingFirstDirectorySyncAfterRenameOf({"DIR1", "DIR2"}, "DIR1", EIO);
  ASSERT_TRUE(struck_);

  EXPECT_EQ(result.status, 1) << result.escaped;
  EXPECT_EQ(Occurrences(testsupport::StderrText(), "dravelt: "), 1) << testsupport::StderrText();
  EXPECT_EQ(testsupport::StderrText().find("dravelt: DIR2: "), 0u) << testsupport::StderrText();
  EXPECT_EQ(ReadFileBytes("DIR1"), CleanedListing(former_[0]));
  EXPECT_EQ(ReadFileBytes("DIR1.BAK"), former_[0]);
  EXPECT_EQ(ReadFileBytes("DIR2"), former_[1]) << "a listing whose backup is not on the disk is not changed";
  EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
}

}  // namespace
}  // namespace reliability
