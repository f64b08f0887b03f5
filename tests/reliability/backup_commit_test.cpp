// The backup's waits for the disk overlap the rewrite: it is renamed into
// place at its close with its writeback started, and its fsync and its
// directory's come only when its listing is about to change. These whole
// runs on real files check that order in the host calls, and that a failing
// put-off fsync drops the rewrite with the listing as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/testing/fault_env.h"
#include "tests/reliability/backup_guard.h"
#include "tests/reliability/call_log.h"
#include "tests/reliability/sweep_checks.h"
#include "tests/reliability/sweep_scenarios.h"
#include "tests/reliability/whole_run.h"
#include "tests/reliability/without_disk_sync.h"
#include "tests/support/caches.h"
#include "tests/support/screen_dump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace reliability {
namespace {

using platform::HostCall;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const std::string kListing = ListingOfLines(40);
const std::string kCleaned = CleanedListing(kListing);

bool IsTemporary(const std::string& path) { return FileNameOf(path).starts_with(".dravelt-"); }

// Positions in a run's call log of the steps that order the two commits.
struct CommitSteps {
  long backupWriteback = -1;       // sync_file_range of the backup
  long backupRename = -1;          // the backup renamed over DIR20.BAK
  long backupDataSync = -1;        // fsync of the backup's descriptor
  long directorySyncBefore = -1;   // the first directory fsync after the backup's rename
  long lastListingWrite = -1;      // the rewrite's last write
  long listingDataSync = -1;       // fsync of the rewrite
  long listingRename = -1;         // the rewrite renamed over DIR20
  long directorySyncAfter = -1;    // the first directory fsync after that
  int fsyncs = 0;
};

CommitSteps StepsOf(const std::vector<CallRecord>& records) {
  CommitSteps steps;
  std::vector<int> directoryFds;
  std::string backupTemporary;
  std::string writtenBack;  // the temporary whose writeback was started: the backup
  std::string listingTemporary;
  for (size_t at = 0; at < records.size(); ++at) {
    const CallRecord& record = records[at];
    const long index = static_cast<long>(at);
    if (record.failed) continue;
    if ((record.call == HostCall::Open || record.call == HostCall::Openat) && (record.flags & O_DIRECTORY) != 0) {
      directoryFds.push_back(record.fd);
    }
    const bool onDirectory = std::find(directoryFds.begin(), directoryFds.end(), record.fd) != directoryFds.end();
    if (record.call == HostCall::Fsync) ++steps.fsyncs;
    // Put in place by a rename, or swapped with the backup there before.
    const bool placing = record.call == HostCall::Renameat || record.call == HostCall::Exchangeat;
    // The backup's descriptor keeps the name it was made under, which a
    // rename before the swap may have changed since.
    if (placing && FileNameOf(record.path) == "DIR20.BAK") {
      steps.backupRename = index;
      backupTemporary = writtenBack.empty() ? record.from : writtenBack;
    }
    if (record.call == HostCall::Renameat && FileNameOf(record.path) == "DIR20") steps.listingRename = index;
    if (record.call == HostCall::StartWriteback && IsTemporary(record.path) && backupTemporary.empty()) {
      steps.backupWriteback = index;
      writtenBack = record.path;
    }
    // The rewrite's temporary file is the one written after the backup's rename.
    if (record.call == HostCall::Write && steps.backupRename >= 0 && IsTemporary(record.path)) {
      listingTemporary = record.path;
      steps.lastListingWrite = index;
    }
    if (record.call != HostCall::Fsync) continue;
    if (!backupTemporary.empty() && record.path == backupTemporary) steps.backupDataSync = index;
    if (!listingTemporary.empty() && record.path == listingTemporary) steps.listingDataSync = index;
    if (onDirectory && steps.backupRename >= 0 && steps.directorySyncBefore < 0) steps.directorySyncBefore = index;
    if (onDirectory && steps.listingRename >= 0 && steps.directorySyncAfter < 0) steps.directorySyncAfter = index;
  }
  return steps;
}

class BackupCommit : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes("DIR20", kListing); }
  testsupport::ScratchWorkingDirectory directory_;
};

TEST_F(BackupCommit, TheBackupIsDurableBeforeTheListingsRenameAndItsWaitsOverlapTheRewrite) {
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "written through");
    WriteFileBytes("DIR20", kListing);
    WithoutDiskSync disk;
    platform::FaultInjectingEnv env(disk);
    CallLog log(env);
    ASSERT_EQ(RunWholeProgram("DIR20", log, buffered ? platform::AllCaches() : platform::NoCaches()).status, 0) << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20"), kCleaned);
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing);

    const CommitSteps steps = StepsOf(log.Records());
    ASSERT_GE(steps.backupWriteback, 0) << "the backup's writeback is started";
    ASSERT_GE(steps.backupRename, 0);
    ASSERT_GE(steps.listingRename, 0);
    EXPECT_LT(steps.backupWriteback, steps.backupRename);
    // The waits for the backup come after the rewrite is written...
    EXPECT_GT(steps.backupDataSync, steps.lastListingWrite);
    EXPECT_GT(steps.directorySyncBefore, steps.backupDataSync);
    // ...and before the listing's rename; its own entry is synced after it.
    EXPECT_LT(steps.directorySyncBefore, steps.listingRename);
    EXPECT_LT(steps.listingDataSync, steps.listingRename);
    EXPECT_GT(steps.directorySyncAfter, steps.listingRename);
    EXPECT_EQ(steps.fsyncs, 4) << "backup data, its entry, the rewrite's data, its entry";
    EXPECT_EQ(log.OpenDescriptors(), 0u);
  }
}

// A put-off fsync that fails is the rewrite's failure: dropped, with the
// number the listing's close gives for a failed commit.
TEST_F(BackupCommit, AFailingPutOffFsyncDropsTheRewriteAndKeepsTheListingAndTheBackupWhole) {
  const struct {
    const char* title;
    int nth;  // the first fsync is the backup's data, the second its directory's
    int error;
    const char* number;
  } cases[] = {
      {"backup data, disk full", 1, ENOSPC, "61"},
      {"backup data, quota full", 1, EDQUOT, "61"},
      {"backup data, device failure", 1, EIO, "57"},
      {"backup directory, device failure", 2, EIO, "57"},
      {"backup directory, disk full", 2, ENOSPC, "61"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    WriteFileBytes("DIR20", kListing);
    WithoutDiskSync disk;
    platform::FaultInjectingEnv faults(disk);
    faults.FailNth(HostCall::Fsync, test.nth, test.error);
    CallLog log(faults);
    const RunResult result = RunWholeProgram("DIR20", log, platform::NoCaches());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(ScreenAsOneText().find(std::string("An error has occured. Error  ") + test.number), std::string::npos)
        << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20"), kListing) << "the rewrite is dropped";
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing) << "the backup stays at its name as written";
    EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
    EXPECT_EQ(log.OpenDescriptors(), 0u);
    EXPECT_LT(StepsOf(log.Records()).listingRename, 0) << "nothing renamed over the listing";
  }
}

// Rewritten in place (another hard link keeps it from being replaced), the
// listing is first cut only once its backup is durable; when that fails,
// nothing of it is changed.
TEST_F(BackupCommit, InPlaceTheListingIsCutOnlyOnceItsBackupIsDurable) {
  ASSERT_EQ(::mkdir("elsewhere", 0755), 0);
  ASSERT_EQ(::link("DIR20", "elsewhere/SECOND"), 0);
  {
    WithoutDiskSync disk;
    CallLog log(disk);
    ASSERT_EQ(RunWholeProgram("DIR20", log).status, 0) << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("elsewhere/SECOND"), kCleaned);
    const CommitSteps steps = StepsOf(log.Records());
    // Where the rewrite first differs from the listing it is first written.
    long firstCut = -1;
    for (size_t at = 0; at < log.Records().size() && firstCut < 0; ++at) {
      const CallRecord& record = log.Records()[at];
      const bool changes = record.call == HostCall::Ftruncate || record.call == HostCall::Write;
      if (changes && FileNameOf(record.path) == "DIR20") firstCut = static_cast<long>(at);
    }
    ASSERT_GE(firstCut, 0);
    EXPECT_LT(steps.backupDataSync, firstCut);
    EXPECT_LT(steps.directorySyncBefore, firstCut);
    EXPECT_GE(steps.directorySyncBefore, 0);
  }
  WriteFileBytes("DIR20", kListing);  // through both names
  WithoutDiskSync disk;
  platform::FaultInjectingEnv faults(disk);
  faults.FailNth(HostCall::Fsync, 1, ENOSPC);
  const RunResult result = RunWholeProgram("DIR20", faults, platform::NoCaches());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(ScreenAsOneText().find("An error has occured. Error  61"), std::string::npos) << testsupport::ScreenText();
  EXPECT_EQ(ReadFileBytes("DIR20"), kListing) << "not cut, not written";
  EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing);
  EXPECT_EQ(faults.Calls(HostCall::Ftruncate), 0);
}

// A run that fails between the backup and its listing's commit still ends
// the backup's commit, at the program end.
TEST_F(BackupCommit, APutOffCommitStillOpenAtTheProgramEndIsEndedThere) {
  WithoutDiskSync disk;
  platform::FaultInjectingEnv faults(disk);
  CallLog log(faults);
  // The rewrite's first write fails, right after the backup's rename.
  log.SetObserver([&faults](const CallRecord& record) {
    if (record.call == HostCall::Renameat && FileNameOf(record.path) == "DIR20.BAK") {
      faults.FailNth(HostCall::Write, 1, EIO);
    }
  });
  const RunResult result = RunWholeProgram("DIR20", log, platform::NoCaches());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(ScreenAsOneText().find("An error has occured. Error  25"), std::string::npos) << testsupport::ScreenText();
  EXPECT_EQ(ReadFileBytes("DIR20"), kListing);
  EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing);
  EXPECT_EQ(log.OpenDescriptors(), 0u);
  const CommitSteps steps = StepsOf(log.Records());
  EXPECT_GT(steps.backupDataSync, steps.backupRename);
  EXPECT_GT(steps.directorySyncBefore, steps.backupDataSync);
}

// As shipped, the backup and the rewrite are written behind: a few host
// writes of large blocks each, not one per request, whether or not an
// earlier backup stands at the backup's name.
TEST_F(BackupCommit, TheBackupAndTheRewriteAreWrittenInLargeBlocks) {
  const std::string listing = ListingOfLines(30000);  // about 1.5 MB
  for (const bool earlierBackup : {false, true}) {
    SCOPED_TRACE(earlierBackup ? "an earlier backup" : "no backup yet");
    WriteFileBytes("DIR20", listing);
    if (earlierBackup) WriteFileBytes("DIR20.BAK", "an earlier backup\r\n");
    WithoutDiskSync disk;
    platform::FaultInjectingEnv env(disk);
    CallLog log(env);
    ASSERT_EQ(RunWholeProgram("DIR20", log, platform::ShippedCaches()).status, 0) << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20"), CleanedListing(listing));
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), listing);
    size_t temporaryWrites = 0;
    for (const CallRecord& record : log.Records()) {
      if (record.call == HostCall::Write && IsTemporary(record.path)) ++temporaryWrites;
    }
    // 256 KiB blocks: about 6 for the backup and 4 for the rewrite.
    EXPECT_LE(temporaryWrites, 16u);
  }
}

}  // namespace
}  // namespace reliability
