// Whole runs on real files that meet the same listing again: named twice
// in one run (as two arguments, twice in a list file, in two cases of its
// name) or cleaned by a second run. A pass that removes nothing changes
// nothing, so the backup that holds the removed lines stays. Also what a
// run keeps of the listing's rights (set-user-ID and set-group-ID bits with
// another owner), and what it clears away of runs killed before it
// (old temporary files that no run holds).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/raised_error.h"
#include "files/channels.h"
#include "platform/dos/testing/cannot_swap_env.h"
#include "tests/reliability/backup_guard.h"
#include "tests/reliability/file_state.h"
#include "tests/reliability/hostile_env.h"
#include "tests/reliability/sweep_checks.h"
#include "tests/reliability/sweep_scenarios.h"
#include "tests/reliability/whole_run.h"
#include "tests/reliability/without_disk_sync.h"
#include "tests/support/in_process_run.h"
#include "tests/support/open_channels.h"
#include "tests/support/screen_dump.h"
#include "tests/support/scoped_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace reliability {
namespace {

using platform::HostCall;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const std::string kListing = ListingOfLines(40);
const std::string kCleaned = CleanedListing(kListing);
const std::string kOtherListing = ListingOfLines(16, 3);  // the listing "dir20" beside "DIR20"

void Stamp(const std::string& path) {
  const struct timespec stamp[2] = {{kStampSeconds, kStampNanoseconds}, {kStampSeconds, kStampNanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), stamp, 0), 0);
}

// A run with each of `arguments` as one argument of its command line, on
// a fresh host, as RunWholeProgram makes one with a single argument.
RunResult RunWithArguments(const std::vector<std::string>& arguments, platform::FileSystemEnv& env) {
  testsupport::CurrentTestHost().Renew();
  platform::CurrentHost().fileSystem.Install(env, platform::ShippedCaches());
  platform::CurrentHost().io.stdoutIsConsole = true;
  const testsupport::InProcessRun run = testsupport::RunProgramInProcess(arguments);
  try {
    files::CloseAllFiles();
  } catch (const ErrorNumber&) {
  }
  testsupport::ForgetOpenChannels();
  platform::CurrentHost().fileSystem.Install(platform::PosixEnv(), platform::ShippedCaches());
  return {run.status, run.escaped};
}

std::string Octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

class ListingRepeat : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes("DIR20", kListing);
    Stamp("DIR20");
  }
  testsupport::ScratchWorkingDirectory directory_;
};

// One run meets the listing a second time, after its first pass cleaned
// it: the second pass removes nothing, so the listing stays the file the
// first pass made (bytes, inode, times) and the backup the one with the
// removed lines, with the listing's stamp.
TEST_F(ListingRepeat, ASecondPassInOneRunChangesNothing) {
  const struct {
    const char* title;
    std::vector<std::string> arguments;
    const char* listFile;  // written as LIST when not null
  } cases[] = {
      {"the name given twice", {"DIR20", "DIR20"}, nullptr},
      {"a list file naming it twice", {"@LIST"}, "DIR20\r\nDIR20\r\n"},
      {"the name in another case", {"DIR20", "dir20"}, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    for (const char* name : {"DIR20", "DIR20.BAK", "LIST"}) ::unlink(name);
    WriteFileBytes("DIR20", kListing);
    Stamp("DIR20");
    if (test.listFile != nullptr) WriteFileBytes("LIST", test.listFile);
    WithoutDiskSync disk;
    HostileEnv env(disk);
    FileState listingAfterFirstPass;
    FileState backupAfterFirstPass;
    env.ActAfter([](const CallRecord& record, size_t) { return record.call == HostCall::Renameat && Names(record, "DIR20"); },
                 [&] {
                   listingAfterFirstPass = StateOf("DIR20");
                   backupAfterFirstPass = StateOf("DIR20.BAK");
                 });
    const RunResult result = RunWithArguments(test.arguments, env);
    ASSERT_TRUE(listingAfterFirstPass.exists) << "the first pass did not replace the listing";

    EXPECT_EQ(result.status, 0) << result.escaped << testsupport::ScreenText();
    EXPECT_EQ(testsupport::RowText(20, 1, 4), "Bye!");
    EXPECT_EQ(StateOf("DIR20"), listingAfterFirstPass);
    // The earlier backup is put back where the run removed nothing: the same
    // file with the same bytes and stamp, its change time moved on.
    EXPECT_EQ(StateOf("DIR20.BAK").WithoutChangeTime(), backupAfterFirstPass.WithoutChangeTime());
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing) << "the backup holds the removed lines";
    EXPECT_EQ(StateOf("DIR20.BAK").modified.tv_nsec, kStampNanoseconds);
    const std::vector<std::string> expected =
        test.listFile != nullptr ? std::vector<std::string>{"DIR20", "DIR20.BAK", "LIST"}
                                 : std::vector<std::string>{"DIR20", "DIR20.BAK"};
    EXPECT_EQ(NamesIn("."), expected) << "no backup in another case, no temporary file";
  }
}

// Where both cases are on the disk, each name is its own listing: both
// are cleaned, each with a backup of its own name.
TEST_F(ListingRepeat, TwoListingsWhoseNamesDifferOnlyInCaseAreEachCleanedOnce) {
  WriteFileBytes("dir20", kOtherListing);
  WithoutDiskSync disk;
  const RunResult result = RunWithArguments({"DIR20", "dir20"}, disk);
  EXPECT_EQ(result.status, 0) << result.escaped << testsupport::ScreenText();
  EXPECT_EQ(ReadFileBytes("DIR20"), kCleaned);
  EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing);
  EXPECT_EQ(ReadFileBytes("dir20"), CleanedListing(kOtherListing));
  EXPECT_EQ(ReadFileBytes("dir20.BAK"), kOtherListing);
  EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"DIR20", "DIR20.BAK", "dir20", "dir20.BAK"}));
}

// Two runs one after the other: the second removes nothing and changes
// nothing, neither the listing nor the backup with the removed lines.
TEST_F(ListingRepeat, ASecondRunChangesNothing) {
  {
    WithoutDiskSync disk;
    ASSERT_EQ(RunWholeProgram("DIR20", disk).status, 0) << testsupport::ScreenText();
  }
  const FileState listing = StateOf("DIR20");
  const FileState backup = StateOf("DIR20.BAK");
  ASSERT_EQ(listing.bytes, kCleaned);
  ASSERT_EQ(backup.bytes, kListing);

  WithoutDiskSync disk;
  HostileEnv env(disk);
  const RunResult second = RunWholeProgram("DIR20", env);
  EXPECT_EQ(second.status, 0) << second.escaped << testsupport::ScreenText();
  EXPECT_EQ(testsupport::RowText(20, 1, 4), "Bye!");
  EXPECT_EQ(StateOf("DIR20"), listing);
  EXPECT_EQ(StateOf("DIR20.BAK").WithoutChangeTime(), backup.WithoutChangeTime());
  EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"DIR20", "DIR20.BAK"}));
  for (const CallRecord& record : env.Records()) {
    EXPECT_FALSE(record.call == HostCall::Renameat && !record.failed && FileNameOf(record.path) == "DIR20")
        << "renamed over " << record.path << " in a run that removed nothing";
  }
}

// The same where names cannot be swapped: the earlier backup is linked to
// a hidden name first and renamed back.
TEST_F(ListingRepeat, ASecondRunChangesNothingWhereNamesCannotBeSwapped) {
  {
    WithoutDiskSync disk;
    ASSERT_EQ(RunWholeProgram("DIR20", disk).status, 0) << testsupport::ScreenText();
  }
  const FileState listing = StateOf("DIR20");
  const FileState backup = StateOf("DIR20.BAK");
  WithoutDiskSync disk;
  platform::testing::CannotSwapEnv cannotSwap(disk);
  const RunResult second = RunWholeProgram("DIR20", cannotSwap);
  EXPECT_EQ(second.status, 0) << second.escaped << testsupport::ScreenText();
  EXPECT_EQ(StateOf("DIR20"), listing);
  EXPECT_EQ(StateOf("DIR20.BAK").WithoutChangeTime(), backup.WithoutChangeTime());
  EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"DIR20", "DIR20.BAK"}));
}

// Wherever the first line to remove is, the rewrite keeps everything
// before it (nothing is written until it differs from the listing), and
// the run leaves no hidden file; a listing with Unix line ends differs at
// its first line end.
TEST_F(ListingRepeat, TheRewriteKeepsWhatComesBeforeItsFirstChange) {
  std::string kept;  // about 100 KB of lines that stay
  while (kept.size() < 100 * 1024) kept += "a line that stays\r\n";
  const struct {
    const char* title;
    std::string listing;
    std::string cleaned;
  } cases[] = {
      {"at the start", "Uploaded by: A\r\nkeep\r\n", "keep\r\n"},
      {"after 100 KB", kept + "Uploaded by: A\r\nkeep\r\n", kept + "keep\r\n"},
      {"the last line", kept + "Uploaded by: A\r\n", kept},
      {"unix line ends", "one\ntwo\n", "one\r\ntwo\r\n"},
      {"nothing", kept, kept},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    WriteFileBytes("DIR20", test.listing);
    ::unlink("DIR20.BAK");
    WithoutDiskSync disk;
    const RunResult result = RunWholeProgram("DIR20", disk);
    EXPECT_EQ(result.status, 0) << result.escaped << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20"), test.cleaned);
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), test.listing);
    EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"DIR20", "DIR20.BAK"}));
  }
}

// A listing that has no backup yet and nothing to remove gets its backup
// all the same: the run makes what is missing, and the listing stays.
TEST_F(ListingRepeat, ACleanListingWithoutABackupGetsOneAndStaysAsItIs) {
  WriteFileBytes("DIR20", kCleaned);
  Stamp("DIR20");
  const FileState listing = StateOf("DIR20");
  WithoutDiskSync disk;
  const RunResult result = RunWholeProgram("DIR20", disk);
  EXPECT_EQ(result.status, 0) << result.escaped << testsupport::ScreenText();
  EXPECT_EQ(StateOf("DIR20"), listing);
  EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kCleaned);
}

// As root, with the listing given to another owner: its set-user-ID,
// set-group-ID and sticky bits are on the rewritten listing and on the
// backup, after the owner and group that would otherwise clear them.
TEST_F(ListingRepeat, AsRootTheSetIdBitsOfAListingOfAnotherOwnerAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot give the listing another owner";
  for (const mode_t mode : {04755, 02755, 06750, 01755}) {
    for (const uid_t owner : {0u, 4321u}) {
      SCOPED_TRACE("mode " + Octal(mode) + ", owner " + std::to_string(owner));
      for (const char* name : {"DIR20", "DIR20.BAK"}) ::unlink(name);
      WriteFileBytes("DIR20", kListing);
      ASSERT_EQ(::chown("DIR20", owner, owner == 0 ? 0 : 8765), 0);
      ASSERT_EQ(::chmod("DIR20", mode), 0);
      WithoutDiskSync disk;
      const RunResult result = RunWholeProgram("DIR20", disk);
      EXPECT_EQ(result.status, 0) << result.escaped << testsupport::ScreenText();
      for (const char* name : {"DIR20", "DIR20.BAK"}) {
        SCOPED_TRACE(name);
        const FileState state = StateOf(name);
        EXPECT_EQ(Octal(state.mode & 07777), Octal(mode));
        EXPECT_EQ(state.owner, owner);
        EXPECT_EQ(state.group, owner == 0 ? 0u : 8765u);
      }
      EXPECT_EQ(ReadFileBytes("DIR20"), kCleaned);
    }
  }
}

// The time of day a minute and more later than it is: what a run sees when
// it comes long after the files it finds were last changed.
class LaterClock : public platform::ForwardingEnv {
 public:
  LaterClock(platform::FileSystemEnv& target, long seconds) : ForwardingEnv(target), seconds_(seconds) {}
  int WallClock(struct timespec* now, int* error) override {
    const int result = ForwardingEnv::WallClock(now, error);
    now->tv_sec += seconds_;
    return result;
  }

 private:
  long seconds_;
};

// Hidden files that killed runs left: the next run in the directory removes
// those that have not changed for over a minute, are its own user's and that
// no run holds (a run keeps an flock on its own); it leaves a held one, a
// young one, another user's and those of other directories; nothing a
// leftover name links to is touched. Age is the change time: a file with an
// old modification time that was changed a moment ago (an earlier backup
// just swapped under a hidden name keeps its old stamp) is young.
TEST_F(ListingRepeat, OldUnheldTemporariesAreRemovedByTheNextRunInTheirDirectory) {
  ASSERT_EQ(::mkdir("other", 0755), 0);
  ASSERT_EQ(::mkdir("outside", 0755), 0);
  const std::string kLeftover(4096, 'x');
  const std::string oldUnheld = ".dravelt-00000000000000a1";
  const std::string oldHeld = ".dravelt-00000000000000a2";
  const std::string othersOld = ".dravelt-00000000000000a3";
  const std::string oldLink = ".dravelt-00000000000000a4";
  const std::string elsewhere = "other/.dravelt-00000000000000a5";
  // An earlier backup a killed run had put aside: it may hold lines no other file holds.
  const std::string keptAside = ".dravelt-kept-00000000000000a6";
  for (const std::string& name : {oldUnheld, oldHeld, othersOld, elsewhere, keptAside}) {
    WriteFileBytes(name, kLeftover);
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
  }
  // Another user's (only root can give a file away): it stays even where root could remove it.
  const bool givenAway = ::geteuid() == 0;
  if (givenAway) {
    ASSERT_EQ(::chown(othersOld.c_str(), 4321, 4321), 0);
  }
  WriteFileBytes("outside/private", "a file a leftover name links to\r\n");
  ASSERT_EQ(::symlink("outside/private", oldLink.c_str()), 0);
  const FileState linkedBefore = StateOf("outside/private");
  // Stamped two minutes ago: only the modification time can be set back.
  for (const std::string& name : {oldUnheld, oldHeld, othersOld, oldLink, elsewhere, keptAside}) MakeOlder(name, 120);
  const int holder = ::open(oldHeld.c_str(), O_RDONLY);  // a run still under way
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  // Right away every leftover has just been changed: none is taken, whatever its stamp.
  {
    WriteFileBytes("DIR20", kListing);
    WithoutDiskSync disk;
    HostileEnv env(disk);
    env.Protect("outside/private");
    const RunResult result = RunWholeProgram("DIR20", env);
    EXPECT_EQ(result.status, 0) << result.escaped << testsupport::ScreenText();
    EXPECT_EQ(StateOf(oldUnheld).bytes, kLeftover) << "a file changed a moment ago is young, whatever its stamp";
  }
  // Two minutes later.
  WriteFileBytes("DIR20", kListing);
  WithoutDiskSync disk;
  LaterClock later(disk, 120);
  HostileEnv env(later);
  env.Protect("outside/private");
  const RunResult result = RunWholeProgram("DIR20", env);
  ::close(holder);

  EXPECT_EQ(result.status, 0) << result.escaped << testsupport::ScreenText();
  EXPECT_EQ(ReadFileBytes("DIR20"), kCleaned);
  EXPECT_TRUE(env.Violations().empty()) << ::testing::PrintToString(env.Violations());
  EXPECT_FALSE(StateOf(oldUnheld).exists) << "an old temporary that no run holds is removed";
  EXPECT_EQ(StateOf(oldHeld).bytes, kLeftover) << "a held temporary stays";
  if (givenAway) {
    EXPECT_EQ(StateOf(othersOld).bytes, kLeftover) << "another user's leftover stays";
  }
  EXPECT_EQ(StateOf(elsewhere).bytes, kLeftover) << "another directory's temporary stays";
  EXPECT_EQ(StateOf(keptAside).bytes, kLeftover) << "an earlier backup put aside is never swept";
  EXPECT_EQ(StateOf("outside/private"), linkedBefore) << "what a leftover name links to is untouched";
}

}  // namespace
}  // namespace reliability
