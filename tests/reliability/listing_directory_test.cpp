// Whole runs on real files while someone changes what the listing's path
// leads to, each change made at one exact host call through the seam:
//  - the owner of the parent directory exchanges the listing's directory for
//    a link to a directory only root may enter, while root runs;
//  - a FIFO or a link to a device appears at the backup's name once the
//    backup is placed;
//  - another program appends to a listing rewritten in place;
//  - the host has no /proc.
// Nothing outside the listing's own directory may be made, replaced or
// removed, nothing may wait, and no run may end with status 0 unless the
// listing is cleaned with a whole backup beside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/file_state.h"
#include "tests/reliability/hostile_env.h"
#include "tests/reliability/sweep_checks.h"
#include "tests/reliability/sweep_scenarios.h"
#include "tests/reliability/whole_run.h"
#include "tests/reliability/without_disk_sync.h"
#include "tests/support/caches.h"
#include "tests/support/fifo_watchdog.h"
#include "tests/support/scoped_host.h"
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
constexpr uid_t kOtherUser = 4321;

std::string TrapText(int number) { return "An error has occured. Error  " + std::to_string(number); }
bool Shows(const std::string& text) { return ScreenAsOneText().find(text) != std::string::npos; }

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Placing(const CallRecord& record, const std::string& name) {
  return (record.call == HostCall::Renameat || record.call == HostCall::Exchangeat) && !record.failed &&
         FileNameOf(record.path) == name;
}

// The state of every name in a directory, to compare before and after.
std::map<std::string, FileState> StatesIn(const std::string& directory) {
  std::map<std::string, FileState> states;
  for (const std::string& name : NamesIn(directory)) states[name] = StateOf(directory + "/" + name);
  return states;
}

// root runs `dravelt gen/DIR20`; the owner of the working directory (another
// user) exchanges `gen` for a link of his to `vault`, root's private
// directory that holds a DIR20, a DIR20.BAK and a leftover of its own.
class DirectoryExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the exchange is an attack on root's runs";
    ASSERT_EQ(::mkdir("gen", 0755), 0);
    ASSERT_EQ(::mkdir("vault", 0700), 0);
    WriteFileBytes("gen/DIR20", kListing);
    WriteFileBytes("vault/DIR20", "root's own listing\r\nUploaded by: root\r\n");
    WriteFileBytes("vault/DIR20.BAK", "root's own backup\r\n");
    WriteFileBytes("vault/.dravelt-00000000000000c1", "root's hidden file\r\n");
    MakeOlder("vault/.dravelt-00000000000000c1", 7200);
    vaultBefore_ = StatesIn("vault");
  }

  // The exchange, as the directory's owner makes it at any moment.
  static void Exchange() {
    ASSERT_EQ(::rename("gen", "moved"), 0);
    ASSERT_EQ(::symlink("vault", "gen"), 0);
    ASSERT_EQ(::lchown("gen", kOtherUser, kOtherUser), 0);
  }

  std::map<std::string, FileState> vaultBefore_;
  testsupport::ScratchWorkingDirectory directory_;

  // And back again, as the owner keeps exchanging it.
  static void ExchangeBack() {
    ASSERT_EQ(::unlink("gen"), 0);
    ASSERT_EQ(::rename("moved", "gen"), 0);
  }
};

bool IsListingOpen(const CallRecord& record, size_t) {
  return record.call == HostCall::Open && !record.failed && FileNameOf(record.path) == "DIR20";
}
bool IsLock(const CallRecord& record, size_t) { return record.call == HostCall::Flock; }
bool MakesTemporary(const CallRecord& record, size_t) {
  return record.call == HostCall::Openat && !record.failed && (record.flags & O_CREAT) != 0;
}
bool PlacesBackup(const CallRecord& record, size_t) { return Placing(record, "DIR20.BAK"); }
bool Never(const CallRecord&, size_t) { return false; }
bool First(const CallRecord&, size_t index) { return index == 0; }
// The lock's look at the listing's name, which checks that it still denotes
// the file locked: right after it the directory may still be exchanged.
HostileEnv::Made AfterTheLocksLook() {
  return [locked = false](const CallRecord& record, size_t) mutable {
    if (record.call == HostCall::Flock) locked = true;
    const bool looks = record.call == HostCall::Lstat || record.call == HostCall::Stat ||
                       record.call == HostCall::Fstatat;
    return locked && looks && FileNameOf(record.path) == "DIR20";
  };
}

TEST_F(DirectoryExchange, NothingInTheOtherDirectoryIsTouchedAndNoSuccessWithoutAWholeBackup) {
  const struct {
    const char* moments;
    HostileEnv::Made exchange;
    HostileEnv::Made back;
  } cases[] = {
      {"before the listing is opened, for good", First, Never},
      {"after the listing's open, for good", IsListingOpen, Never},
      {"after the listing's open, back after the lock", IsListingOpen, IsLock},
      {"after the lock, for good", IsLock, Never},
      {"after the lock, back once the backup's temporary is made", IsLock, MakesTemporary},
      {"after the lock's look at the name, for good", AfterTheLocksLook(), Never},
      {"after the lock's look at the name, back once the backup's temporary is made", AfterTheLocksLook(),
       MakesTemporary},
      {"after the backup's temporary is made, back once it is placed", MakesTemporary, PlacesBackup},
      {"after the backup is placed, for good", PlacesBackup, Never},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.moments);
    struct stat info;
    if (::lstat("gen", &info) == 0 && S_ISLNK(info.st_mode)) ::unlink("gen");
    if (::access("moved", F_OK) == 0) {
      ASSERT_EQ(::rename("moved", "gen"), 0);
    }
    ::unlink("gen/DIR20.BAK");
    WriteFileBytes("gen/DIR20", kListing);

    WithoutDiskSync disk;
    HostileEnv env(disk);
    bool exchanged = false;
    bool back = false;
    env.ActAfter(test.exchange, [&] {
      Exchange();
      exchanged = true;
    });
    env.ActAfter([&](const CallRecord& record, size_t index) { return exchanged && test.back(record, index); },
                 [&] {
                   ExchangeBack();
                   back = true;
                 });
    const RunResult result = RunWholeProgram("gen/DIR20", env);
    ASSERT_TRUE(exchanged) << "the run never reached that moment";
    const std::string real = back ? "gen" : "moved";

    EXPECT_EQ(StatesIn("vault"), vaultBefore_) << "the other directory was changed";
    EXPECT_TRUE(env.Violations().empty()) << ::testing::PrintToString(env.Violations());
    const std::string listing = ReadFileBytes(real + "/DIR20");
    EXPECT_TRUE(listing == kListing || listing == kCleaned);
    if (result.status == 0) {
      EXPECT_EQ(listing, kCleaned) << "success reported, yet the listing is not cleaned";
      EXPECT_EQ(ReadFileBytes(real + "/DIR20.BAK"), kListing) << "success reported without a whole backup beside it";
    } else {
      EXPECT_EQ(result.status, 1) << result.escaped;
    }
    EXPECT_TRUE(testsupport::TemporaryFilesIn(real).empty());
  }
}

class BackupNameSwap : public ::testing::Test {
 protected:
  testsupport::ScratchWorkingDirectory directory_;
};

// Once the backup is placed, its name is taken over: by a FIFO no one
// writes to, or by a link to a device. Channel 1 must not open either: it
// sees at once that the name no longer holds the backup it placed (70), and
// the listing is left as it was.
TEST_F(BackupNameSwap, AFifoOrALinkAtTheBackupsNameIsAChangeWithoutWaitingOrOpeningIt) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
    for (const char* name : {"DIR20.BAK", "placed.BAK"}) ::unlink(name);
    WriteFileBytes("DIR20", kListing);
    WithoutDiskSync disk;
    HostileEnv env(disk);
    env.GuardName("DIR20");
    env.ActAfter([](const CallRecord& record, size_t) { return Placing(record, "DIR20.BAK"); },
                 [fifo] {
                   ASSERT_EQ(::rename("DIR20.BAK", "placed.BAK"), 0);
                   ASSERT_EQ(fifo ? ::mkfifo("DIR20.BAK", 0666) : ::symlink("/dev/zero", "DIR20.BAK"), 0);
                 });
    testsupport::FifoWatchdog watchdog(directory_.File("DIR20.BAK"), std::chrono::seconds(5));
    const RunResult result = RunWholeProgram("DIR20", env);
    EXPECT_FALSE(watchdog.Stop()) << "the run waited on the FIFO at the backup's name";

    EXPECT_EQ(result.status, 1) << result.escaped;
    EXPECT_TRUE(Shows(TrapText(70))) << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20"), kListing);
    EXPECT_EQ(ReadFileBytes("placed.BAK"), kListing);
    // Nothing at the name is opened once it was taken over.
    bool placed = false;
    for (const CallRecord& record : env.Records()) {
      const bool opened = (record.call == HostCall::Open || record.call == HostCall::Openat) && !record.failed;
      EXPECT_FALSE(placed && opened && FileNameOf(record.path) == "DIR20.BAK") << "opened what stood at the name";
      placed = placed || Placing(record, "DIR20.BAK");
    }
    EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
  }
}

class InPlaceWriters : public ::testing::Test {
 protected:
  testsupport::ScratchWorkingDirectory directory_;
};

// A listing with Unix line ends and a second name is rewritten in place;
// its cleaned text (CR LF) is longer than it. Another program appends a
// line right after the run's first write to it, where the run then writes:
// the append is a change (70), never a success that lost it.
TEST_F(InPlaceWriters, AnAppendAtAnyWriteOfALongerRewriteIsAChange) {
  // One uploader line among 400: the CR added to every line outweighs it.
  std::string unixListing;
  for (int line = 0; line < 400; ++line) {
    unixListing += "FILE" + std::to_string(line) + ".ZIP  12345  A file\n";
    if (line == 200) unixListing += "Uploaded by: someone\n";
  }
  const std::string appended = "APPENDED.ZIP  1  written by another program\n";
  for (const int write : {1, 3}) {
    SCOPED_TRACE("after write " + std::to_string(write) + " to the listing");
    ::unlink("SECOND");
    ::unlink("DIR20.BAK");
    WriteFileBytes("DIR20", unixListing);
    ASSERT_EQ(::link("DIR20", "SECOND"), 0);
    WithoutDiskSync disk;
    HostileEnv env(disk);
    int writes = 0;
    env.ActAfter(
        [&writes, write](const CallRecord& record, size_t) {
          return record.call == HostCall::Write && FileNameOf(record.path) == "DIR20" && ++writes == write;
        },
        [&] {
          const int writer = ::open("SECOND", O_WRONLY | O_APPEND);
          ASSERT_GE(writer, 0);
          ASSERT_EQ(::write(writer, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
          ::close(writer);
        });
    const RunResult result = RunWholeProgram("DIR20", env, platform::NoCaches());
    ASSERT_GE(writes, write) << "the run never wrote that often";
    EXPECT_EQ(result.status, 1) << result.escaped;
    EXPECT_TRUE(Shows(TrapText(70))) << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), unixListing) << "the backup is whole";
  }
}

// The same listing; once the run has looked at it after its first write,
// another program overwrites its last byte (its size stays): the next write
// of the run would write over it, so the run sees the change first (70).
TEST_F(InPlaceWriters, AChangeOfTheSameSizeBetweenTwoWritesIsAChange) {
  std::string unixListing;
  for (int line = 0; line < 400; ++line) unixListing += "FILE" + std::to_string(line) + ".ZIP  12345  A file\n";
  WriteFileBytes("DIR20", unixListing);
  ASSERT_EQ(::link("DIR20", "SECOND"), 0);
  WithoutDiskSync disk;
  HostileEnv env(disk);
  bool overwritten = false;
  env.ActAfter(
      [written = false](const CallRecord& record, size_t) mutable {
        if (record.call == HostCall::Write && FileNameOf(record.path) == "DIR20") written = true;
        return written && record.call == HostCall::Fstat && FileNameOf(record.path) == "DIR20";
      },
      [&] {
        // Past the file system's time resolution, so the change shows in the stamps.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int writer = ::open("SECOND", O_WRONLY);
        ASSERT_GE(writer, 0);
        overwritten = ::pwrite(writer, "!", 1, static_cast<off_t>(unixListing.size() - 1)) == 1;
        ::close(writer);
      });
  const RunResult result = RunWholeProgram("DIR20", env, platform::NoCaches());
  ASSERT_TRUE(overwritten) << "the run never reached that moment";
  EXPECT_EQ(result.status, 1) << result.escaped;
  EXPECT_TRUE(Shows(TrapText(70))) << testsupport::ScreenText();
  EXPECT_EQ(ReadFileBytes("DIR20.BAK"), unixListing) << "the backup is whole";
}

// The same with every cache on: the run's writes to the listing wait in its
// buffer and reach it 256 KiB at a time, and the look before each write
// compares with what the last of those left. An append right after any
// write-out, the last one at the close included, is a change (70).
TEST_F(InPlaceWriters, AnAppendAfterAnyWriteOutOfABufferedRewriteIsAChange) {
  std::string unixListing;
  for (int line = 0; line < 40000; ++line) {
    unixListing += "FILE" + std::to_string(line) + ".ZIP  12345  A file\n";
    if (line == 200) unixListing += "Uploaded by: someone\n";
  }
  const std::string appended = "APPENDED.ZIP  1  written by another program\n";
  const auto prepare = [&] {
    ::unlink("SECOND");
    ::unlink("DIR20.BAK");
    WriteFileBytes("DIR20", unixListing);
    ASSERT_EQ(::link("DIR20", "SECOND"), 0);
  };
  const auto toListing = [](const CallRecord& record) {
    return record.call == HostCall::Write && FileNameOf(record.path) == "DIR20";
  };
  // A run undisturbed first, to count its write-outs to the listing.
  int writeOuts = 0;
  {
    prepare();
    WithoutDiskSync disk;
    HostileEnv env(disk);
    ASSERT_EQ(RunWholeProgram("DIR20", env, platform::AllCaches()).status, 0);
    for (const CallRecord& record : env.Records()) writeOuts += toListing(record) ? 1 : 0;
  }
  ASSERT_GE(writeOuts, 4);
  EXPECT_LT(writeOuts, 20) << "the writes to the listing were not buffered";
  for (const int write : {1, 3, writeOuts}) {
    SCOPED_TRACE("after write-out " + std::to_string(write) + " of " + std::to_string(writeOuts));
    prepare();
    WithoutDiskSync disk;
    HostileEnv env(disk);
    int writes = 0;
    env.ActAfter([&](const CallRecord& record, size_t) { return toListing(record) && ++writes == write; },
                 [&] {
                   const int writer = ::open("SECOND", O_WRONLY | O_APPEND);
                   ASSERT_GE(writer, 0);
                   ASSERT_EQ(::write(writer, appended.data(), appended.size()),
                             static_cast<ssize_t>(appended.size()));
                   ::close(writer);
                 });
    const RunResult result = RunWholeProgram("DIR20", env, platform::AllCaches());
    ASSERT_GE(writes, write) << "the run never wrote that often";
    EXPECT_EQ(result.status, 1) << result.escaped;
    EXPECT_TRUE(Shows(TrapText(70))) << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), unixListing) << "the backup is whole";
  }
}

class WithoutProc : public ::testing::Test {
 protected:
  testsupport::ScratchWorkingDirectory directory_;
};

bool OnProc(const std::string& path) { return path.rfind("/proc", 0) == 0; }

// A host without /proc: nothing under it exists. Counts what was asked of it.
class NoProcEnv : public platform::ForwardingEnv {
 public:
  explicit NoProcEnv(platform::FileSystemEnv& target) : ForwardingEnv(target) {}
  int Open(const std::string& path, int flags, mode_t mode, int* error) override {
    return OnProc(path) ? Missing(error) : ForwardingEnv::Open(path, flags, mode, error);
  }
  int Stat(const std::string& path, struct stat* info, int* error) override {
    return OnProc(path) ? Missing(error) : ForwardingEnv::Stat(path, info, error);
  }
  int Lstat(const std::string& path, struct stat* info, int* error) override {
    return OnProc(path) ? Missing(error) : ForwardingEnv::Lstat(path, info, error);
  }
  int asked = 0;

 private:
  int Missing(int* error) {
    ++asked;
    *error = ENOENT;
    return -1;
  }
};

// Replacing the listing asks nothing of /proc; rewriting it in place needs
// /proc to reopen its locked descriptor, and where the host has none the
// run says so (75 and its own reason), never that the listing changed.
TEST_F(WithoutProc, TheRenamePathNeedsNoneAndInPlaceSaysWhatIsMissing) {
  {
    WriteFileBytes("DIR20", kListing);
    WithoutDiskSync disk;
    NoProcEnv noProc(disk);
    const RunResult result = RunWholeProgram("DIR20", noProc);
    EXPECT_EQ(result.status, 0) << result.escaped << testsupport::ScreenText();
    EXPECT_EQ(ReadFileBytes("DIR20"), kCleaned);
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing);
    EXPECT_EQ(noProc.asked, 0) << "the rename path looked for /proc";
  }
  ::unlink("DIR20.BAK");
  WriteFileBytes("DIR20", kListing);
  ASSERT_EQ(::link("DIR20", "SECOND"), 0);
  WithoutDiskSync disk;
  NoProcEnv noProc(disk);
  const RunResult result = RunWholeProgram("DIR20", noProc);
  EXPECT_EQ(result.status, 1) << result.escaped;
  EXPECT_TRUE(Shows(TrapText(75))) << testsupport::ScreenText();
  EXPECT_FALSE(Shows(TrapText(70)));
  EXPECT_EQ(testsupport::StderrText(), "dravelt: DIR20: cannot rewrite the listing in place without /proc (error 75)\n");
  EXPECT_EQ(ReadFileBytes("DIR20"), kListing);
  EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kListing);
  EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty());
}

}  // namespace
}  // namespace reliability
