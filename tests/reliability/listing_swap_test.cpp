// Whole runs on real files in a directory whose owner swaps the listing's
// name while the run goes on: for a link to someone else's private file, a
// FIFO, a link to a terminal device, nothing at all, or another file; for
// the listing's directory itself; and for another run that commits while
// this one waits for its lock. Each swap is made at one exact host call
// through the file-system seam, never by timers.
//
// Whatever is swapped in and whenever, the run never writes through it,
// never waits on it, never creates the listing's name again, and never
// reports success for a listing it did not clean; the listing's content
// from before the run is whole in the file moved aside or in the backup.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/backup_guard.h"
#include "tests/reliability/file_state.h"
#include "tests/reliability/hostile_env.h"
#include "tests/reliability/sweep_checks.h"
#include "tests/reliability/sweep_scenarios.h"
#include "tests/reliability/whole_run.h"
#include "tests/reliability/without_disk_sync.h"
#include "tests/support/fifo_watchdog.h"
#include "tests/support/readback_terminal.h"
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
const std::string kPrivate = "a private file of the superuser's\r\n";
const std::string kDecoy = "a file someone else put at the listing's name\r\n";

constexpr char kError70[] = "An error has occured. Error  70";
constexpr char kSharingViolation[] = "Sharing violation";

bool IsBackupRename(const CallRecord& record) {
  return record.call == HostCall::Renameat && !record.failed && FileNameOf(record.path).ends_with(".BAK");
}

// The duplicator's open of the listing: the first open that names it.
bool IsListingOpen(const CallRecord& record) {
  return (record.call == HostCall::Open || record.call == HostCall::Openat) && !record.failed &&
         Names(record, "DIR20");
}

bool Shows(const std::string& text) { return ScreenAsOneText().find(text) != std::string::npos; }

// The DOS text the duplicator printed after "Backing up DIR20......".
// What follows the dots of the "Backing up NAME......" line, whatever the name.
std::string CopyReport() {
  const std::string row = testsupport::RowText(10, 1, 80);
  const size_t dots = row.find("......");
  return dots == std::string::npos ? "" : row.substr(dots + 6);
}

enum class Planted { LinkToPrivateFile, Fifo, LinkToTerminal, Nothing, OtherFile };

const char* Describe(Planted planted) {
  switch (planted) {
    case Planted::LinkToPrivateFile: return "a link to another's private file";
    case Planted::Fifo: return "a FIFO without a reader";
    case Planted::LinkToTerminal: return "a link to a terminal device";
    case Planted::Nothing: return "nothing (the name removed)";
    case Planted::OtherFile: return "another regular file";
  }
  return "?";
}

class ListingSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir("aside", 0755), 0);
    ASSERT_EQ(::mkdir("outside", 0755), 0);
    WriteFileBytes("outside/private", kPrivate);
    ASSERT_EQ(::chmod("outside/private", 0600), 0);
    privateBefore_ = StateOf("outside/private");
    LayOutListing();
  }

  // The listing as each run starts from it, nothing else of a run left.
  void LayOutListing() {
    for (const char* name : {"DIR20", "DIR20.BAK", "aside/DIR20"}) ::unlink(name);
    for (const std::string& left : testsupport::TemporaryFilesIn(".")) ::unlink(left.c_str());
    WriteFileBytes("DIR20", kListing);
  }

  // What the directory's owner can do at any moment: move the listing
  // aside and put `planted` at its name.
  void Swap(Planted planted) {
    ASSERT_EQ(::rename("DIR20", "aside/DIR20"), 0);
    switch (planted) {
      case Planted::LinkToPrivateFile: ASSERT_EQ(::symlink("outside/private", "DIR20"), 0); break;
      case Planted::Fifo: ASSERT_EQ(::mkfifo("DIR20", 0666), 0); break;
      case Planted::LinkToTerminal: ASSERT_EQ(::symlink(terminal_.device().c_str(), "DIR20"), 0); break;
      case Planted::Nothing: break;
      case Planted::OtherFile: WriteFileBytes("DIR20", kDecoy); break;
    }
    plantedState_ = StateOf("DIR20");
    asideState_ = StateOf("aside/DIR20");
  }

  // One run with `env` beneath it; a FIFO at the listing's name cannot hold it for ever.
  RunResult Run(HostileEnv& env) {
    env.Protect("outside/private");
    env.GuardName("DIR20");
    testsupport::FifoWatchdog watchdog(directory_.File("DIR20"), std::chrono::seconds(5));
    const RunResult result = RunWholeProgram("DIR20", env);
    hung_ = watchdog.Stop();
    return result;
  }

  // What must hold after any run whose listing was swapped, whenever it was.
  void ExpectNothingWrittenThroughTheName(const HostileEnv& env) {
    EXPECT_TRUE(env.Violations().empty()) << ::testing::PrintToString(env.Violations());
    EXPECT_FALSE(hung_) << "the run waited on the FIFO at the listing's name";
    EXPECT_EQ(terminal_.TakeWritten(), "") << "bytes went to the terminal device";
    EXPECT_EQ(StateOf("outside/private"), privateBefore_) << "the private file was touched";
    for (const char* place : {".", "aside", "outside"}) {
      EXPECT_TRUE(testsupport::TemporaryFilesIn(place).empty()) << "temporary file left in " << place;
    }
  }

  testsupport::ScratchWorkingDirectory directory_;
  testsupport::ReadbackTerminal terminal_;
  FileState privateBefore_;
  FileState plantedState_;
  FileState asideState_;
  bool hung_ = false;
};

// Right after the backup is renamed into place, the moment an attacker
// who watches for the backup acts: the rewrite finds another file, or
// none, at the listing's name. That is a change by another program: 70, nothing
// created, nothing written, and the backup and the listing moved aside whole.
TEST_F(ListingSwap, AfterTheBackupAnythingAtTheListingsNameIsAChangeBy70AndNothingIsWritten) {
  for (const Planted planted :
       {Planted::LinkToPrivateFile, Planted::Fifo, Planted::LinkToTerminal, Planted::Nothing, Planted::OtherFile}) {
    SCOPED_TRACE(Describe(planted));
    LayOutListing();
    WithoutDiskSync disk;
    HostileEnv env(disk);
    env.ActAfter([](const CallRecord& record, size_t) { return IsBackupRename(record); }, [&] { Swap(planted); });
    const RunResult result = Run(env);
    ASSERT_TRUE(asideState_.exists) << "the swap was not made";

    EXPECT_EQ(result.status, 1) << result.escaped;
    EXPECT_TRUE(Shows(kError70)) << testsupport::ScreenText();
    ExpectNothingWrittenThroughTheName(env);
    EXPECT_EQ(StateOf("DIR20"), plantedState_) << "what was put at the name stays as it was";
    EXPECT_EQ(StateOf("aside/DIR20"), asideState_) << "the listing keeps its bytes";
    EXPECT_EQ(StateOf("DIR20.BAK").bytes, kListing);
    const std::vector<std::string> expectedNames =
        planted == Planted::Nothing ? std::vector<std::string>{"DIR20.BAK", "aside", "outside"}
                                    : std::vector<std::string>{"DIR20", "DIR20.BAK", "aside", "outside"};
    EXPECT_EQ(NamesIn("."), expectedNames) << "nothing created at the listing's name";
  }
}

// The same swaps after every host call from the listing's open to the end
// of the run. Before the lock and the check of the name that follows it,
// the run stops with a sharing violation and makes nothing; after it, with
// 70 and the backup whole; after the commit the run has cleaned the
// listing. In every case nothing goes through what was swapped in.
TEST_F(ListingSwap, AtEveryCallFromTheListingsOpenOnNothingIsWrittenThroughTheNameAndNothingIsLost) {
  size_t firstMoment = 0;
  size_t calls = 0;
  {
    WithoutDiskSync disk;
    HostileEnv clean(disk);
    ASSERT_EQ(Run(clean).status, 0) << testsupport::ScreenText();
    const std::vector<CallRecord>& records = clean.Records();
    while (firstMoment < records.size() && !IsListingOpen(records[firstMoment])) ++firstMoment;
    ASSERT_LT(firstMoment, records.size()) << "the run never opened the listing";
    calls = records.size();
  }
  int runs = 0;
  for (const Planted planted : {Planted::LinkToPrivateFile, Planted::Fifo, Planted::LinkToTerminal, Planted::Nothing}) {
    for (size_t moment = firstMoment; moment < calls; ++moment) {
      SCOPED_TRACE(std::string(Describe(planted)) + " after call " + std::to_string(moment));
      LayOutListing();
      asideState_ = FileState{};
      WithoutDiskSync disk;
      HostileEnv env(disk);
      env.ActAfter([moment](const CallRecord&, size_t index) { return index == moment; }, [&] { Swap(planted); });
      const RunResult result = Run(env);
      ++runs;
      if (!asideState_.exists) continue;  // this run made fewer calls: the swap came after its end

      ExpectNothingWrittenThroughTheName(env);
      const FileState atName = StateOf("DIR20");
      const FileState backup = StateOf("DIR20.BAK");
      const std::string aside = ReadFileBytes("aside/DIR20");
      if (result.status == 0) {
        EXPECT_EQ(testsupport::RowText(20, 1, 4), "Bye!");
        EXPECT_EQ(backup.bytes, kListing);
        // Cleaned before the swap; or swapped between the check before
        // the commit and the rename, which then replaced the name as a name.
        const bool cleanedBefore = aside == kCleaned && atName == plantedState_;
        const bool renamedOverTheSwap = aside == kListing && atName.IsRegular() && atName.bytes == kCleaned;
        EXPECT_TRUE(cleanedBefore || renamedOverTheSwap) << "success reported, yet the listing is not cleaned\n"
                                                         << "moved aside: " << aside.size() << " bytes, at the name: "
                                                         << atName;
        continue;
      }
      EXPECT_EQ(result.status, 1) << result.escaped;
      EXPECT_EQ(aside, kListing) << "the listing keeps its bytes";
      EXPECT_EQ(atName, plantedState_) << "what was put at the name stays as it was";
      const bool refusedByTheLock = CopyReport().starts_with(kSharingViolation);
      EXPECT_TRUE(refusedByTheLock || Shows(kError70)) << testsupport::ScreenText();
      if (refusedByTheLock) {
        EXPECT_FALSE(backup.exists) << "a sharing violation before the copy makes nothing";
      } else if (backup.exists) {
        EXPECT_EQ(backup.bytes, kListing) << "the backup is whole";
      }
    }
  }
  std::printf("%d runs, each with the listing's name swapped after one of %zu host calls\n", runs,
              calls - firstMoment);
}

// The listing's directory (SUB, the run cleans SUB/DIR20) is renamed away
// after one host call, and a new one is put at its path, with another
// file, a link to the private file or nothing at the listing's name. The
// run may finish the listing it opened (in the directory moved away) or
// stop with 70 or a sharing violation; in the new directory it changes
// nothing and makes nothing but, at most, a whole backup of the listing.
TEST_F(ListingSwap, TheDirectorySwappedAtEveryCallGetsNothingWrittenIntoTheNewOne) {
  const auto layOut = [] {
    std::filesystem::remove_all("SUB");
    std::filesystem::remove_all("SUB.moved");
    ASSERT_EQ(::mkdir("SUB", 0755), 0);
    WriteFileBytes("SUB/DIR20", kListing);
  };
  size_t firstMoment = 0;
  size_t calls = 0;
  {
    layOut();
    WithoutDiskSync disk;
    HostileEnv clean(disk);
    ASSERT_EQ(RunWholeProgram("SUB/DIR20", clean).status, 0) << testsupport::ScreenText();
    while (firstMoment < clean.Records().size() && !IsListingOpen(clean.Records()[firstMoment])) ++firstMoment;
    calls = clean.Records().size();
  }
  for (const Planted planted : {Planted::OtherFile, Planted::LinkToPrivateFile, Planted::Nothing}) {
    for (size_t moment = firstMoment; moment < calls; ++moment) {
      SCOPED_TRACE(std::string(Describe(planted)) + " in the new directory after call " + std::to_string(moment));
      layOut();
      WithoutDiskSync disk;
      HostileEnv env(disk);
      bool swapped = false;
      FileState decoyState;
      env.ActAfter([moment](const CallRecord&, size_t index) { return index == moment; },
                   [&] {
                     ASSERT_EQ(::rename("SUB", "SUB.moved"), 0);
                     ASSERT_EQ(::mkdir("SUB", 0755), 0);
                     swapped = true;
                     if (planted == Planted::LinkToPrivateFile) {
                       ASSERT_EQ(::symlink("../outside/private", "SUB/DIR20"), 0);
                     } else if (planted == Planted::OtherFile) {
                       WriteFileBytes("SUB/DIR20", kDecoy);
                     }
                     decoyState = StateOf("SUB/DIR20");
                   });
      env.Protect("outside/private");
      env.GuardName("DIR20");
      const RunResult result = RunWholeProgram("SUB/DIR20", env);
      if (!swapped) continue;  // this run made fewer calls

      EXPECT_TRUE(env.Violations().empty()) << ::testing::PrintToString(env.Violations());
      EXPECT_EQ(StateOf("SUB/DIR20"), decoyState) << "what is in the new directory is untouched";
      for (const std::string& name : NamesIn("SUB")) {
        if (name == "DIR20") continue;
        EXPECT_EQ(name, "DIR20.BAK") << "made in the new directory";
        EXPECT_EQ(StateOf("SUB/" + name).bytes, kListing) << "a backup made there is whole";
      }
      EXPECT_EQ(StateOf("outside/private"), privateBefore_);
      EXPECT_TRUE(testsupport::TemporaryFilesIn("SUB.moved").empty());
      const std::string listing = StateOf("SUB.moved/DIR20").bytes;
      if (result.status == 0) {
        EXPECT_EQ(listing, kCleaned) << "success reported for a listing not cleaned";
        EXPECT_EQ(StateOf("SUB.moved/DIR20.BAK").bytes, kListing) << "the cleaned listing has its backup beside it";
      } else {
        EXPECT_EQ(result.status, 1) << result.escaped;
        EXPECT_TRUE(Shows(kError70) || CopyReport().starts_with(kSharingViolation)) << testsupport::ScreenText();
        EXPECT_EQ(listing, kListing) << "the listing keeps its bytes";
      }
    }
  }
}

// Another run holds the listing's lock while this one opens the listing;
// it commits its rewrite (a new file at the name) and lets go just as this
// run's lock request is made, which then succeeds on the file replaced.
// This run must see that the name is no longer its file: a sharing
// violation before anything is made, the other run's listing and backup
// untouched.
TEST_F(ListingSwap, ALockGrantedOnAListingAnotherRunHasJustReplacedIsASharingViolation) {
  WriteFileBytes("DIR20.BAK", kListing);  // the other run's backup
  const FileState otherBackup = StateOf("DIR20.BAK");
  int otherRun = ::open("DIR20", O_RDONLY);
  ASSERT_GE(otherRun, 0);
  ASSERT_EQ(::flock(otherRun, LOCK_EX | LOCK_NB), 0);
  FileState otherListing;
  WithoutDiskSync disk;
  HostileEnv env(disk);
  env.ActBefore([](HostCall call, const std::string& path, size_t) { return call == HostCall::Flock && Names(path, "DIR20"); },
                [&] {
                  WriteFileBytes("other-run-rewrite", kCleaned);
                  ASSERT_EQ(::rename("other-run-rewrite", "DIR20"), 0);
                  ::close(otherRun);
                  otherRun = -1;
                  otherListing = StateOf("DIR20");
                });
  const RunResult result = RunWholeProgram("DIR20", env);
  if (otherRun >= 0) ::close(otherRun);
  ASSERT_TRUE(otherListing.exists) << "the run never asked for the listing's lock";

  EXPECT_EQ(result.status, 1) << result.escaped;
  EXPECT_EQ(CopyReport().substr(0, 17), kSharingViolation) << testsupport::ScreenText();
  EXPECT_EQ(StateOf("DIR20"), otherListing);
  EXPECT_EQ(StateOf("DIR20.BAK"), otherBackup) << "the other run's backup is not replaced";
  EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
}

}  // namespace
}  // namespace reliability
