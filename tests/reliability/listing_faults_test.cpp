// Whole runs on real files with one host call of the listing's transaction
// failing, or another program writing to the listing at one exact call:
// the rewrite's open finding no listing, the check before the commit
// failing, the directory's sync after the listing's rename failing, and an
// append while the listing is rewritten in place. Each run is first made
// cleanly to find the call; the faulted run then strikes that same call.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/reliability/backup_guard.h"
#include "tests/reliability/file_state.h"
#include "tests/reliability/hostile_env.h"
#include "tests/reliability/sweep_checks.h"
#include "tests/reliability/sweep_scenarios.h"
#include "tests/reliability/whole_run.h"
#include "tests/support/scoped_host.h"
#include "tests/reliability/without_disk_sync.h"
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
const std::string kAppended = "LATE.ZIP  4242  03-14-93  A line another program appended\r\n";

std::string TrapText(int number) { return "An error has occured. Error  " + std::to_string(number); }
bool Shows(const std::string& text) { return ScreenAsOneText().find(text) != std::string::npos; }

bool IsBackupRename(const CallRecord& record) {
  return record.call == HostCall::Renameat && !record.failed && FileNameOf(record.path).ends_with(".BAK");
}
bool IsListingRename(const CallRecord& record) {
  return record.call == HostCall::Renameat && !record.failed && Names(record, "DIR20");
}
bool IsTemporary(const CallRecord& record) { return FileNameOf(record.path).starts_with(".dravelt-"); }

// Positions in a clean run's log of the steps the faults aim at.
struct ListingSteps {
  std::vector<size_t> rewriteOpen;     // the listing's name looked up to open its rewrite
  std::vector<size_t> checkLookups;    // the listing's name looked up by the check before the commit
  std::vector<size_t> checkFstats;     // the listing examined by that check
};

ListingSteps StepsOf(const std::vector<CallRecord>& records) {
  ListingSteps steps;
  const size_t none = records.size();
  size_t backupRename = none;
  size_t firstChange = none;         // the first write or cut of any file after the backup's rename
  size_t lastTemporaryWrite = none;  // the rewrite's temporary file written last
  size_t listingRename = none;
  for (size_t at = 0; at < records.size(); ++at) {
    const CallRecord& record = records[at];
    const bool changes = record.call == HostCall::Write || record.call == HostCall::Ftruncate;
    if (backupRename == none && IsBackupRename(record)) backupRename = at;
    if (backupRename == none || at <= backupRename) continue;
    if (firstChange == none && changes) firstChange = at;
    if (listingRename == none && IsListingRename(record)) listingRename = at;
    if (listingRename == none && record.call == HostCall::Write && IsTemporary(record)) lastTemporaryWrite = at;
  }
  if (backupRename == none) return steps;
  // The rewrite is opened before anything is written after the backup.
  for (size_t at = backupRename + 1; at < firstChange; ++at) {
    if (LooksUpAName(records[at].call) && Names(records[at], "DIR20")) steps.rewriteOpen.push_back(at);
  }
  // The check before the commit comes once the rewrite is written, before its rename.
  if (lastTemporaryWrite == none || listingRename == none) return steps;
  for (size_t at = lastTemporaryWrite + 1; at < listingRename; ++at) {
    if (!Names(records[at], "DIR20")) continue;
    if (LooksUpAName(records[at].call)) steps.checkLookups.push_back(at);
    if (records[at].call == HostCall::Fstat) steps.checkFstats.push_back(at);
  }
  return steps;
}

class ListingFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir("aside", 0755), 0);
    LayOut(false);
  }
  // The listing, with a second hard link when it must be rewritten in place.
  void LayOut(bool inPlace) {
    for (const char* name : {"DIR20", "DIR20.BAK", "aside/SECOND"}) ::unlink(name);
    WriteFileBytes("DIR20", kListing);
    if (inPlace) {
      ASSERT_EQ(::link("DIR20", "aside/SECOND"), 0);
    }
  }
  // A clean run's log, for the positions of its steps; the listing laid out again afterwards.
  std::vector<CallRecord> CleanRun(bool inPlace) {
    LayOut(inPlace);
    WithoutDiskSync disk;
    HostileEnv clean(disk);
    EXPECT_EQ(RunWholeProgram("DIR20", clean).status, 0) << testsupport::ScreenText();
    std::vector<CallRecord> records = clean.Records();
    LayOut(inPlace);
    return records;
  }
  void ExpectListingUntouchedAndBackupWhole(const FileState& listingBefore) {
    EXPECT_EQ(StateOf("DIR20"), listingBefore) << "the listing keeps its bytes, inode and times";
    EXPECT_EQ(StateOf("DIR20.BAK").bytes, kListing) << "the backup is whole";
    EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
    EXPECT_TRUE(testsupport::TemporaryFilesIn("aside").empty());
  }

  testsupport::ScratchWorkingDirectory directory_;
};

// The rewrite finds no listing at its name: ENOENT at each of its lookups
// of the name, one after the other. An open that finds none means another
// program removed the listing, which is 70: nothing is created at the
// name, nothing is written. A stat that finds none may also be taken as a
// name not to be resolved further, as long as the run then either cleans
// the listing it copied or stops with 70 without touching it.
TEST_F(ListingFaults, NoListingAtTheRewritesOpenIs70AndCreatesNothing) {
  for (const bool inPlace : {false, true}) {
    const std::vector<CallRecord> clean = CleanRun(inPlace);
    const std::vector<size_t> lookups = StepsOf(clean).rewriteOpen;
    ASSERT_FALSE(lookups.empty()) << "the rewrite's open never looked up the listing's name";
    for (const size_t index : lookups) {
      const HostCall call = clean[index].call;
      SCOPED_TRACE(std::string(inPlace ? "in place, " : "replaced, ") + "ENOENT at " + CallName(call) + " (call " +
                   std::to_string(index) + ")");
      LayOut(inPlace);
      const FileState before = StateOf("DIR20");
      WithoutDiskSync disk;
      HostileEnv env(disk);
      env.GuardName("DIR20");
      env.FailAt(index, ENOENT);
      const RunResult result = RunWholeProgram("DIR20", env);
      ASSERT_GT(env.Records().size(), index);
      ASSERT_EQ(env.Records()[index].call, call) << "the faulted run went another way before the fault";

      EXPECT_TRUE(env.Violations().empty()) << ::testing::PrintToString(env.Violations());
      EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"DIR20", "DIR20.BAK", "aside"})) << "nothing created";
      const bool opened = call == HostCall::Open || call == HostCall::Openat;
      if (!opened && result.status == 0) {
        EXPECT_EQ(ReadFileBytes("DIR20"), kCleaned) << "success reported, yet the listing is not cleaned";
        EXPECT_EQ(StateOf("DIR20.BAK").bytes, kListing);
        continue;
      }
      EXPECT_EQ(result.status, 1) << result.escaped;
      EXPECT_TRUE(Shows(TrapText(70))) << testsupport::ScreenText();
      ExpectListingUntouchedAndBackupWhole(before);
    }
  }
}

// The check right before the listing's rename cannot look: its lookup of
// the name or its fstat fails. It reports that failure, not a change by
// another program (70), and the rewrite is dropped.
TEST_F(ListingFaults, AFailingCheckBeforeTheCommitReportsItsOwnFailure) {
  const std::vector<CallRecord> clean = CleanRun(false);
  const ListingSteps steps = StepsOf(clean);
  ASSERT_FALSE(steps.checkLookups.empty() && steps.checkFstats.empty())
      << "nothing looked at the listing between the rewrite's last write and its rename";
  struct Case {
    size_t index;
    int error;
    std::vector<int> numbers;  // what the run may report
  };
  std::vector<Case> cases;
  for (const size_t index : steps.checkLookups) {
    cases.push_back({index, EIO, {57}});      // a device failure
    cases.push_back({index, EACCES, {75}});   // access denied: the listing cannot be written
    cases.push_back({index, ENOSPC, {61, 75}});  // a full disk, or no entry to be had
  }
  for (const size_t index : steps.checkFstats) cases.push_back({index, EIO, {57}});
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(strerrorname_np(test.error)) + " at " + CallName(clean[test.index].call) + " (call " +
                 std::to_string(test.index) + ")");
    LayOut(false);
    const FileState before = StateOf("DIR20");
    WithoutDiskSync disk;
    HostileEnv env(disk);
    env.FailAt(test.index, test.error);
    const RunResult result = RunWholeProgram("DIR20", env);
    ASSERT_GT(env.Records().size(), test.index);
    ASSERT_EQ(env.Records()[test.index].call, clean[test.index].call);

    EXPECT_EQ(result.status, 1) << result.escaped;
    bool reported = false;
    for (const int number : test.numbers) reported = reported || Shows(TrapText(number));
    EXPECT_TRUE(reported) << "expected " << ::testing::PrintToString(test.numbers) << "\n"
                          << testsupport::ScreenText();
    EXPECT_FALSE(Shows(TrapText(70))) << "a failure to look is no change by another program";
    ExpectListingUntouchedAndBackupWhole(before);
  }
}

// The listing is renamed into place, then its directory's sync fails: the
// listing is already clean and its backup whole, but the new name is not
// known to be on the disk, so the run does not end as completed.
TEST_F(ListingFaults, AFailingDirectorySyncAfterTheListingsRenameEndsWithStatus1AndTheListingClean) {
  for (const int error : {EIO, ENOSPC, EROFS}) {
    SCOPED_TRACE(strerrorname_np(error));
    LayOut(false);
    WithoutDiskSync disk;
    HostileEnv env(disk);
    bool renamed = false;
    bool struck = false;
    env.ActAfter([](const CallRecord& record, size_t) { return IsListingRename(record); }, [&] { renamed = true; });
    env.FailWhen(
        [&](HostCall call, const std::string& path, size_t) {
          struct stat found {};
          if (!renamed || struck || call != HostCall::Fsync || ::stat(path.c_str(), &found) != 0 ||
              !S_ISDIR(found.st_mode)) {
            return false;
          }
          struck = true;
          return true;
        },
        error);
    const RunResult result = RunWholeProgram("DIR20", env);
    ASSERT_TRUE(struck) << "no directory was synced after the listing's rename";

    EXPECT_EQ(result.status, 1) << result.escaped;
    EXPECT_NE(testsupport::RowText(20, 1, 4), "Bye!") << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20"), kCleaned);
    EXPECT_EQ(StateOf("DIR20.BAK").bytes, kListing);
    EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
    EXPECT_NE(testsupport::StderrText().find("dravelt: DIR20: the listing was replaced but is not confirmed on disk"),
              std::string::npos)
        << testsupport::StderrText();
  }
}

// Another program appends to a listing that is rewritten in place (it has
// a second hard link), at one of the rewrite's steps. The run must see
// that the listing is not as it left it: 70, the backup whole.
TEST_F(ListingFaults, AnAppendDuringAnInPlaceRewriteIs70WithTheBackupWhole) {
  const auto opensForWriting = [](const CallRecord& record) {
    return (record.call == HostCall::Open || record.call == HostCall::Openat) && !record.failed &&
           Names(record, "DIR20") && (record.flags & O_ACCMODE) != O_RDONLY;
  };
  const struct {
    const char* moment;
    std::function<bool(const CallRecord&)> when;
    bool listingNotYetChanged;  // the append comes before the run changes anything of the listing
  } cases[] = {
      {"after the listing's open for its rewrite", opensForWriting, true},
      // The seek that settles the rewrite at its close comes right after its
      // waiting bytes are written out.
      {"after the rewrite's last bytes are written, before its end is checked",
       [written = false](const CallRecord& record) mutable {
         if (record.call == HostCall::Write && Names(record, "DIR20")) written = true;
         return written && record.call == HostCall::Lseek && Names(record, "DIR20");
       },
       false},
      {"after the first write to the listing",
       [](const CallRecord& record) { return record.call == HostCall::Write && Names(record, "DIR20"); }, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.moment);
    LayOut(true);
    const ino_t inode = StateOf("DIR20").inode;
    WithoutDiskSync disk;
    HostileEnv env(disk);
    bool appended = false;
    env.ActAfter([&](const CallRecord& record, size_t) { return test.when(record); },
                 [&] {
                   const int writer = ::open("aside/SECOND", O_WRONLY | O_APPEND);
                   ASSERT_GE(writer, 0);
                   appended = ::write(writer, kAppended.data(), kAppended.size()) ==
                              static_cast<ssize_t>(kAppended.size());
                   ::close(writer);
                 });
    const RunResult result = RunWholeProgram("DIR20", env);
    ASSERT_TRUE(appended) << "the run never reached that step";

    EXPECT_EQ(result.status, 1) << result.escaped;
    EXPECT_TRUE(Shows(TrapText(70))) << testsupport::ScreenText();
    EXPECT_EQ(StateOf("DIR20.BAK").bytes, kListing) << "the backup is whole";
    EXPECT_EQ(StateOf("DIR20").inode, inode) << "rewritten in place, never replaced";
    if (test.listingNotYetChanged) {
      EXPECT_EQ(ReadFileBytes("DIR20"), kListing + kAppended) << "nothing of the listing is cut or written";
    }
    EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
  }
}

}  // namespace
}  // namespace reliability
