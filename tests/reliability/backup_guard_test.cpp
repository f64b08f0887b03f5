// The guard itself, on made-up call sequences: it must object to a listing
// changed before its backup is whole and committed, and stay quiet when the
// order is right. Without this the sweep could pass by seeing nothing.
#include "tests/reliability/backup_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/reliability/whole_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace reliability {
namespace {

using platform::HostCall;

constexpr char kFormer[] = "A\r\nUploaded by: X\r\n";
constexpr int kBackupFd = 5;
constexpr int kDirectoryFd = 6;
constexpr int kListingFd = 7;

CallRecord Opened(const std::string& path, int fd, int flags) { return {HostCall::Open, path, fd, flags}; }
CallRecord On(HostCall call, const std::string& path, int fd) { return {call, path, fd}; }

// The calls of a backup made and committed the way the DOS layer does it.
std::vector<CallRecord> CommittedBackup() {
  return {Opened("DIR20.BAK", kBackupFd, O_RDWR | O_CREAT | O_TRUNC), On(HostCall::Write, "DIR20.BAK", kBackupFd),
          On(HostCall::Fsync, "DIR20.BAK", kBackupFd), Opened(".", kDirectoryFd, O_RDONLY | O_DIRECTORY),
          On(HostCall::Fsync, ".", kDirectoryFd), On(HostCall::Close, ".", kDirectoryFd),
          On(HostCall::Close, "DIR20.BAK", kBackupFd)};
}

std::vector<CallRecord> ListingRewritten() {
  return {Opened("DIR20", kListingFd, O_WRONLY), On(HostCall::Ftruncate, "DIR20", kListingFd),
          On(HostCall::Write, "DIR20", kListingFd)};
}

class BackupGuardTest : public ::testing::Test {
 protected:
  std::vector<std::string> Watch(const std::vector<CallRecord>& calls) {
    BackupGuard guard(std::map<std::string, std::vector<std::string>>{{"DIR20", {std::string(kFormer)}}});
    for (const CallRecord& record : calls) guard.Observe(record);
    return guard.Violations();
  }
  testsupport::ScratchWorkingDirectory directory_;
};

TEST_F(BackupGuardTest, ACommittedWholeBackupLetsTheListingChange) {
  testsupport::WriteFileBytes("DIR20.BAK", kFormer);
  std::vector<CallRecord> calls = CommittedBackup();
  for (const CallRecord& record : ListingRewritten()) calls.push_back(record);
  EXPECT_TRUE(Watch(calls).empty()) << ::testing::PrintToString(Watch(calls));
}

TEST_F(BackupGuardTest, EachMissingStepBeforeTheCutIsAViolation) {
  testsupport::WriteFileBytes("DIR20.BAK", kFormer);
  struct Case {
    const char* name;
    size_t dropped;  // index in CommittedBackup() of the call left out
  };
  for (const Case& missing : {Case{"backup never made", 0}, Case{"backup data not synced", 2},
                              Case{"directory entry not synced", 4}}) {
    SCOPED_TRACE(missing.name);
    std::vector<CallRecord> calls = CommittedBackup();
    calls.erase(calls.begin() + static_cast<long>(missing.dropped));
    for (const CallRecord& record : ListingRewritten()) calls.push_back(record);
    EXPECT_FALSE(Watch(calls).empty());
  }
}

TEST_F(BackupGuardTest, AFailedSyncDoesNotCommit) {
  testsupport::WriteFileBytes("DIR20.BAK", kFormer);
  std::vector<CallRecord> calls = CommittedBackup();
  calls[2].failed = true;
  calls[2].error = EIO;
  for (const CallRecord& record : ListingRewritten()) calls.push_back(record);
  EXPECT_FALSE(Watch(calls).empty());
}

TEST_F(BackupGuardTest, ABackupThatIsNotTheFormerContentIsAViolation) {
  testsupport::WriteFileBytes("DIR20.BAK", "A\r\n");  // cut short
  std::vector<CallRecord> calls = CommittedBackup();
  for (const CallRecord& record : ListingRewritten()) calls.push_back(record);
  EXPECT_EQ(Watch(calls).size(), 1u);
}

}  // namespace
}  // namespace reliability
