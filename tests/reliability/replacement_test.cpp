// Whole runs on real files where the directory holds something hostile at
// the backup's name, where another run or program meets this one, and where
// a listing's rights must survive its replacement. Interleavings are driven
// through the file-system seam at a chosen host call, never by timers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/dos/testing/fault_env.h"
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
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Every test judges a run by these bytes: DIR20 starts as kListing, a good run leaves kCleaned
// there and kListing in DIR20.BAK. Constants in one file are initialised from top to bottom, so
// kCleaned must stay below the kListing it is computed from.
const std::string kListing = ListingOfLines(40);
const std::string kCleaned = CleanedListing(kListing);
const std::string kOutside = "someone else's file\r\n";

// Uses lstat, not stat, so a symbolic link is reported as a link and not as the file it points to;
// the checks for a regular backup and for a kept link rest on that. When the name is missing, the
// test is marked failed and a zeroed struct comes back, so the caller goes on.
struct stat LinkStat(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The text right after "Backing up DIR20......" on row 10, where a failed
// copy leaves it.
std::string CopyReport() { return testsupport::RowText(10, 25, 70); }

class Replacement : public ::testing::Test {
 protected:
  // All names in the tests are relative, so they depend on directory_, which is constructed before
  // SetUp runs. The directory "outside" stands for a place the run must not write to, unless the
  // listing itself leads there.
  void SetUp() override {
    WriteFileBytes("DIR20", kListing);
    ASSERT_EQ(::mkdir("outside", 0755), 0);
  }
  // The env is passed by reference and stays the caller's, so a test can ask it afterwards what
  // happened during the run.
  RunResult Run(platform::FileSystemEnv& env, const platform::Caches& caches = platform::ShippedCaches()) {
    return RunWholeProgram("DIR20", env, caches);
  }
  RunResult Run() {
    WithoutDiskSync disk;
    return Run(disk);
  }
  // What a successful run must leave, whichever way the listing was rewritten: the cleaned
  // listing, the old bytes in a backup that is a file of its own, and no temporary files. A link
  // count of 1 shows that the backup is not a second name for some other file.
  void ExpectCleanedWithRegularBackup(const RunResult& result) {
    EXPECT_EQ(result.status, 0) << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20"), kCleaned);
    const struct stat backup = LinkStat("DIR20.BAK");
    EXPECT_TRUE(S_ISREG(backup.st_mode)) << "the name is replaced, not followed";
    EXPECT_EQ(backup.st_nlink, 1u);
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing);
    EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
  }

  testsupport::ScratchWorkingDirectory directory_;
};

// ---- something hostile at the backup's name ------------------------------

struct HostileBackup {
  const char* name;
  // Called while nothing stands at DIR20.BAK. An ASSERT that fails in here returns from the lambda
  // only, so the case still goes on to its run.
  std::function<void()> plant;
  std::function<void()> checkAfter;  // what stood behind the name is untouched
};

TEST_F(Replacement, ALinkOrSpecialFileAtTheBackupNameIsReplacedAndNothingBehindItWritten) {
  const HostileBackup cases[] = {
      {"symbolic link to a file outside",
       [] {
         WriteFileBytes("outside/victim", kOutside);
         ASSERT_EQ(::symlink("outside/victim", "DIR20.BAK"), 0);
       },
       [] { EXPECT_EQ(ReadFileBytes("outside/victim"), kOutside); }},
      {"symbolic link to /dev/null", [] { ASSERT_EQ(::symlink("/dev/null", "DIR20.BAK"), 0); }, [] {}},
      {"symbolic link to /dev/zero", [] { ASSERT_EQ(::symlink("/dev/zero", "DIR20.BAK"), 0); }, [] {}},
      {"dangling symbolic link",
       [] { ASSERT_EQ(::symlink("outside/nothing", "DIR20.BAK"), 0); },
       [] { EXPECT_FALSE(FileExists("outside/nothing")); }},
      {"FIFO without a reader", [] { ASSERT_EQ(::mkfifo("DIR20.BAK", 0644), 0); }, [] {}},
      {"hard link to another file",
       [] {
         WriteFileBytes("outside/other", kOutside);
         ASSERT_EQ(::link("outside/other", "DIR20.BAK"), 0);
       },
       [] {
         EXPECT_EQ(ReadFileBytes("outside/other"), kOutside);
         // Planting the link raised the count from 1 to 2. Replacing the name DIR20.BAK takes that
         // link away, so 1 is left; a backup written through the name would have kept 2 and
         // changed the bytes.
         EXPECT_EQ(LinkStat("outside/other").st_nlink, 1u);
       }},
  };
  // Each case undoes the one before it: the last run left a regular backup, and symlink, mkfifo
  // and link all fail on a name that exists. In the first case there is nothing to unlink, and
  // that failure is ignored. The listing is written afresh because the last run cleaned it.
  for (const HostileBackup& test : cases) {
    SCOPED_TRACE(test.name);
    ::unlink("DIR20.BAK");
    WriteFileBytes("DIR20", kListing);
    test.plant();
    ExpectCleanedWithRegularBackup(Run());
    test.checkAfter();
  }
}

TEST_F(Replacement, AFifoAtTheBackupNameWithAReaderHandsItNothing) {
  ASSERT_EQ(::mkfifo("DIR20.BAK", 0644), 0);
  // With O_NONBLOCK the read end opens at once though there is no writer. Having a reader matters:
  // a program that opened the FIFO for writing would now not block, and its bytes would arrive
  // here unnoticed.
  const int reader = ::open("DIR20.BAK", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ExpectCleanedWithRegularBackup(Run());
  char buffer[64];
  // Zero means that no writer has the FIFO open, and -1 that one has but sent nothing; both are
  // fine, and only a positive count means that listing bytes leaked. The descriptor still reads
  // the old FIFO after its name was replaced.
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "not a byte of the listing reached the reader";
  ::close(reader);
}

TEST_F(Replacement, ADirectoryAtTheBackupNameIsRefusedWithAccessDenied) {
  ASSERT_EQ(::mkdir("DIR20.BAK", 0755), 0);
  const RunResult result = Run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(CopyReport().substr(0, 13), "Access denied");
  EXPECT_EQ(ReadFileBytes("DIR20"), kListing);
  EXPECT_TRUE(S_ISDIR(LinkStat("DIR20.BAK").st_mode));
  EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
}

// ---- the duplicator's messages --------------------------------------------

TEST_F(Replacement, TheDuplicatorTellsWhatFailed) {
  // Each row makes one kind of host call fail with one errno value and names the text the screen
  // must show. Openat appears twice because its message depends on the error: EACCES and ENOSPC
  // read differently.
  const struct {
    const char* title;
    HostCall call;
    int error;
    const char* message;
  } cases[] = {
      {"directory that takes no new file", HostCall::Openat, EACCES, "Access denied"},
      {"no room for the entry", HostCall::Openat, ENOSPC, "Cannot make directory entry"},
      {"full disk", HostCall::Write, ENOSPC, "Insufficient disk space"},
      {"full disk at the writeback", HostCall::StartWriteback, ENOSPC, "Insufficient disk space"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    WithoutDiskSync disk;
    platform::FaultInjectingEnv faults(disk);
    // Count 1 hits the backup's own file, the first one the run creates, so the failure falls in
    // the copy, before the listing is touched.
    faults.FailNth(test.call, 1, test.error, ".dravelt-");
    const RunResult result = Run(faults, platform::NoCaches());
    EXPECT_EQ(result.status, 1);
    // Only as many characters as the message has are compared, 15 fewer than 28 or not, because
    // CopyReport returns a wider stretch of the row.
    EXPECT_EQ(CopyReport().substr(0, std::string(test.message).size()), test.message);
    EXPECT_EQ(ReadFileBytes("DIR20"), kListing);
    EXPECT_FALSE(FileExists("DIR20.BAK"));
    EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
  }
}

// A rename needs write permission on the directory, not on the file it replaces, so the system
// alone would let the backup be replaced. The refusal therefore has to come from the program
// looking at the old backup.
TEST_F(Replacement, AReadOnlyBackupIsRefusedWithAccessDenied) {
  WriteFileBytes("DIR20.BAK", "earlier backup");
  ASSERT_EQ(::chmod("DIR20.BAK", 0444), 0);
  const RunResult result = Run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(CopyReport().substr(0, 13), "Access denied");
  EXPECT_EQ(ReadFileBytes("DIR20.BAK"), "earlier backup");
  EXPECT_EQ(ReadFileBytes("DIR20"), kListing);
}

// ---- other runs and other programs ----------------------------------------

// Calls `action` once, right after the first host call that `when` picks.
class ActingEnv : public platform::ForwardingEnv {
 public:
  ActingEnv(platform::FileSystemEnv& target, std::function<bool(HostCall, const std::string&)> when,
            std::function<void()> action)
      : ForwardingEnv(target), when_(std::move(when)), action_(std::move(action)) {}

  // The moment comes after the real call, so the action sees the file system as that call left it.
  // A write or an fsync knows only a descriptor, hence the empty name.
  ssize_t Write(int fd, const void* buffer, size_t count, int* error) override {
    const ssize_t put = target().Write(fd, buffer, count, error);
    Moment(HostCall::Write, "");
    return put;
  }
  // Only a rename that succeeded counts as a moment; after a failed one the new name would not be
  // in place for the action to work on. The name handed on is the new one.
  int Renameat(int directory, const std::string& from, const std::string& to, int* error) override {
    const int result = target().Renameat(directory, from, to, error);
    if (result == 0) Moment(HostCall::Renameat, to);
    return result;
  }
  int Fsync(int fd, int* error) override {
    const int result = target().Fsync(fd, error);
    Moment(HostCall::Fsync, "");
    return result;
  }
  // Lets a test prove that its moment came; without that check, a predicate that never matched
  // would let the test pass without any interference.
  bool acted() const { return acted_; }

 private:
  // acted_ is set before the action runs, so a host call made through this object by the action
  // cannot start it again. Once it is set, the predicate is not asked any more either.
  void Moment(HostCall call, const std::string& name) {
    if (acted_ || !when_(call, name)) return;
    acted_ = true;
    action_();
  }
  std::function<bool(HostCall, const std::string&)> when_;
  std::function<void()> action_;
  bool acted_ = false;
};

TEST_F(Replacement, ASecondRunIsRefusedByTheLockAndTouchesNothing) {
  WriteFileBytes("DIR20.BAK", "earlier backup");
  // The first run holds the listing's lock from its copy to its rewrite.
  const int firstRun = ::open("DIR20", O_RDONLY);
  ASSERT_GE(firstRun, 0);
  // A flock lock belongs to the open file description, not to the process. This separate open
  // therefore conflicts with the run's own, though both happen in one process, and can play the
  // part of another run.
  ASSERT_EQ(::flock(firstRun, LOCK_EX | LOCK_NB), 0);
  const RunResult second = Run();
  ::close(firstRun);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(CopyReport().substr(0, 17), "Sharing violation");
  EXPECT_EQ(ReadFileBytes("DIR20"), kListing);
  EXPECT_EQ(ReadFileBytes("DIR20.BAK"), "earlier backup");
  EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
}

TEST_F(Replacement, TheLockIsGivenUpWhenTheRewriteIsCommitted) {
  WithoutDiskSync disk;
  bool lockedDuringTheRun = false;
  bool freeAfterTheCommit = false;
  // Right after the backup's rename the listing is locked; right after the
  // listing's own rename the new listing is free (the old one is gone).
  ActingEnv env(
      disk, [](HostCall call, const std::string& name) { return call == HostCall::Renameat && name == "DIR20.BAK"; },
      [&] {
        // A fresh open is needed, as it gets its own file description and so competes for the
        // lock. If the lock were granted by mistake, the close below would give it back and the
        // run could go on.
        const int other = ::open("DIR20", O_RDONLY);
        lockedDuringTheRun = ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(other);
      });
  EXPECT_EQ(Run(env).status, 0);
  EXPECT_TRUE(env.acted());
  EXPECT_TRUE(lockedDuringTheRun);
  const int after = ::open("DIR20", O_RDONLY);
  // Probed once the run has returned. The test process lives on, so a descriptor left open with
  // its lock on this file would still make this attempt fail.
  freeAfterTheCommit = ::flock(after, LOCK_EX | LOCK_NB) == 0;
  ::close(after);
  EXPECT_TRUE(freeAfterTheCommit);
}

TEST_F(Replacement, AChangeBetweenTheCopyAndTheRenameIsKeptAndTheRewriteDroppedWith70) {
  const std::string appended = "a line another program appended\r\n";
  WithoutDiskSync disk;
  // Another program appends to the listing after its backup is in place,
  // while this run writes the rewrite.
  bool backupInPlace = false;
  ActingEnv env(
      disk,
      [&](HostCall call, const std::string& name) {
        // The predicate keeps state: the backup's rename only sets the flag and returns false,
        // since it is not a write. The next Write then matches, and the line is appended after the
        // copy was made but before the listing is replaced.
        if (call == HostCall::Renameat && name == "DIR20.BAK") backupInPlace = true;
        return backupInPlace && call == HostCall::Write;
      },
      [&] {
        // The lock held by the run does not stop this write, because flock is advisory and binds
        // only programs that ask for it. The run has to notice the change itself.
        const int writer = ::open("DIR20", O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(writer, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
        ::close(writer);
      });
  const RunResult result = Run(env);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(ScreenAsOneText().find("An error has occured. Error  70"), std::string::npos) << testsupport::ScreenText();
  EXPECT_EQ(ReadFileBytes("DIR20"), kListing + appended) << "what the other program wrote stays";
  EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
}

TEST_F(Replacement, ABackupNameSwappedForALinkBeforeItIsReadIsRefusedWith70) {
  WriteFileBytes("outside/decoy", kOutside);
  WithoutDiskSync disk;
  ActingEnv env(
      disk, [](HostCall call, const std::string& name) { return call == HostCall::Renameat && name == "DIR20.BAK"; },
      [] {
        // The name must be removed first, since symlink does not replace an existing one. From
        // here on the only copy of the old content is DIR20 itself, so replacing the listing now
        // would lose the removed lines for good.
        ASSERT_EQ(::unlink("DIR20.BAK"), 0);
        ASSERT_EQ(::symlink("outside/decoy", "DIR20.BAK"), 0);
      });
  const RunResult result = Run(env);
  EXPECT_TRUE(env.acted());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(ScreenAsOneText().find("An error has occured. Error  70"), std::string::npos) << testsupport::ScreenText();
  EXPECT_EQ(ReadFileBytes("DIR20"), kListing);
  EXPECT_EQ(ReadFileBytes("outside/decoy"), kOutside);
  EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
}

// ---- what the listing had is kept -----------------------------------------

TEST_F(Replacement, APrivateListingKeepsItsModeOnTheBackupAndTheRewrite) {
  ASSERT_EQ(::chmod("DIR20", 0600), 0);
  ExpectCleanedWithRegularBackup(Run());
  // The mask drops the file type and keeps the permission bits together with set-user-ID,
  // set-group-ID and sticky, so an extra bit would show as well. A wider mode on the backup would
  // open a private listing to others.
  EXPECT_EQ(LinkStat("DIR20").st_mode & 07777, 0600u);
  EXPECT_EQ(LinkStat("DIR20.BAK").st_mode & 07777, 0600u);
}

TEST_F(Replacement, AsRootTheOwnerAndGroupAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot give the listing another owner";
  // The ids need no account behind them; they only have to differ from root's own, which new files
  // made by this process would otherwise get.
  ASSERT_EQ(::chown("DIR20", 4321, 8765), 0);
  ExpectCleanedWithRegularBackup(Run());
  for (const char* name : {"DIR20", "DIR20.BAK"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LinkStat(name).st_uid, 4321u);
    EXPECT_EQ(LinkStat(name).st_gid, 8765u);
  }
}

// The process as another user, who is neither root nor the listing's owner.
class AsAnotherUser : public WithoutDiskSync {
 public:
  // Changes only what the program is told about its user. The process keeps its real rights, so it
  // can still write the listing in place.
  uid_t EffectiveUser() override { return 4321; }
};

TEST_F(Replacement, ForAnotherUserThanItsOwnerTheListingIsRewrittenInPlace) {
  AsAnotherUser other;
  const ino_t inode = LinkStat("DIR20").st_ino;
  ExpectCleanedWithRegularBackup(Run(other));
  EXPECT_EQ(LinkStat("DIR20").st_ino, inode) << "a rename would give the listing to the user running";
}

TEST_F(Replacement, AListingWithTwoHardLinksIsRewrittenInPlaceAndKeepsThem) {
  ASSERT_EQ(::link("DIR20", "outside/SECOND"), 0);
  // The same inode number afterwards means the file was rewritten and not replaced. After a
  // rename, outside/SECOND would still name the old file with the old lines, and the two names
  // would have come apart.
  const ino_t inode = LinkStat("DIR20").st_ino;
  ExpectCleanedWithRegularBackup(Run());
  EXPECT_EQ(LinkStat("DIR20").st_ino, inode);
  EXPECT_EQ(LinkStat("DIR20").st_nlink, 2u);
  EXPECT_EQ(ReadFileBytes("outside/SECOND"), kCleaned);
}

TEST_F(Replacement, ADirectoryThatTakesNoNewFileGetsTheListingRewrittenInPlace) {
  WithoutDiskSync disk;
  platform::FaultInjectingEnv faults(disk);
  // Call 1 passes, so the backup is made as usual; call 2, for the rewrite's new file, is denied,
  // and the run must fall back to writing into the existing listing.
  faults.FailNth(HostCall::Openat, 2, EACCES, ".dravelt-");  // the first is the backup's
  const ino_t inode = LinkStat("DIR20").st_ino;
  ExpectCleanedWithRegularBackup(Run(faults, platform::NoCaches()));
  EXPECT_EQ(LinkStat("DIR20").st_ino, inode);
}

TEST_F(Replacement, AListingReachedThroughALinkHasItsTargetReplacedAndTheLinkKept) {
  ASSERT_EQ(::rename("DIR20", "outside/REAL"), 0);
  ASSERT_EQ(::symlink("outside/REAL", "DIR20"), 0);
  // Taken from the target, because LinkStat on DIR20 would now give the inode of the link itself.
  const ino_t inode = LinkStat("outside/REAL").st_ino;
  const RunResult result = Run();
  EXPECT_NE(LinkStat("outside/REAL").st_ino, inode) << "replaced whole, beside the target";
  EXPECT_EQ(result.status, 0) << testsupport::ScreenText();
  EXPECT_TRUE(S_ISLNK(LinkStat("DIR20").st_mode)) << "the link stays";
  EXPECT_EQ(ReadFileBytes("outside/REAL"), kCleaned);
  // The backup stands beside the name the run was given, not beside the target. The rewrite is
  // made next to the target, which is why both directories are searched for leftovers.
  EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing);
  EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
  EXPECT_TRUE(testsupport::TemporaryFilesIn("outside").empty());
}

TEST_F(Replacement, TheRewrittenListingIsANewFileAndTheBackupHasTheStampToTheNanosecond) {
  const struct timespec stamp[2] = {{kStampSeconds, kStampNanoseconds}, {kStampSeconds, kStampNanoseconds}};
  // Sets access and modification time alike, and must come before the run, which takes the
  // backup's stamp from the listing.
  ASSERT_EQ(::utimensat(AT_FDCWD, "DIR20", stamp, 0), 0);
  const ino_t inode = LinkStat("DIR20").st_ino;
  ExpectCleanedWithRegularBackup(Run());
  // The new file is made while the old listing still exists, so the two cannot share an inode
  // number and a difference is certain after a rename.
  EXPECT_NE(LinkStat("DIR20").st_ino, inode) << "replaced by a rename";
  EXPECT_EQ(LinkStat("DIR20.BAK").st_mtim.tv_sec, kStampSeconds);
  EXPECT_EQ(LinkStat("DIR20.BAK").st_mtim.tv_nsec, kStampNanoseconds);
  EXPECT_NE(LinkStat("DIR20").st_mtim.tv_sec, kStampSeconds) << "the rewrite has the time of its rewrite";
}

}  // namespace
}  // namespace reliability
