// End to end with the built program run by root in a directory that an
// ordinary user owns, while that user, in a process of their own, races
// the run: from the moment the backup appears (or the first temporary
// file), the user exchanges the listing's name, over and over until the
// run ends, with a link to root's private file, with a FIFO or with a link
// to a terminal device; or exchanges the listing's directory with another.
// Each exchange is one atomic rename, so whatever the run looks at may have
// changed since it last looked. The rounds repeat until the time allowed
// is used up.
//
// In every round the private file is never written, nothing reaches the
// terminal, the run ends (no round may hang), and a run that reports
// success has cleaned the listing it copied and kept its backup whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/readback_terminal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uploader_listing.h"

namespace {

using testsupport::FileExists;
using testsupport::ProgramPath;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

constexpr uid_t kOwner = 4321;  // the ordinary user who owns the listing's directory
const std::string kPrivate = "root's private file, never to be written\n";
constexpr auto kTimeAllowed = std::chrono::seconds(4);
constexpr int kMostRounds = 150;
constexpr auto kLongestRun = std::chrono::seconds(10);

// About 500 kB of CR LF lines, every third one an uploader line.
const std::string& Listing() {
  static const std::string listing = testsupport::UploaderListing(10'000);
  return listing;
}

const std::string& Cleaned() {
  static const std::string cleaned = testsupport::WithoutUploaderLines(Listing());
  return cleaned;
}

std::string Contents(const std::string& path) { return FileExists(path) ? ReadFileBytes(path) : "(missing)"; }

std::string Describe(const std::string& contents) {
  if (contents == Listing()) return "the listing as it was";
  if (contents == Cleaned()) return "the cleaned listing";
  if (contents == "(missing)") return contents;
  return std::to_string(contents.size()) + " other bytes";
}

int64_t NowNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool HasTemporary(const std::string& directory) { return !testsupport::TemporaryFilesIn(directory).empty(); }

// What the owner waits for before the swaps begin.
enum class Trigger { BackupAppears, TemporaryAppears, AtOnce };

// Exchanges two names in one step (renameat2 with RENAME_EXCHANGE), so at
// every moment each name holds one of the two files.
bool Exchange(const std::string& one, const std::string& other) {
  return ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
}

// The owner's process: as kOwner, waits in `directory` for the trigger,
// then exchanges `name` with `other` again and again until `stop` reaches
// its end (the run is over), so whatever the run looks at may have been
// swapped since it last looked. On `report`: the moment of the first
// exchange and how many were made. Without a trigger it makes none.
// `parentEnds` are the pipe ends the test keeps: the owner closes them, so
// that only the test holds `stop` open.
pid_t StartOwner(const std::string& directory, Trigger trigger, const std::string& name, const std::string& other,
                 int report, int stop, std::initializer_list<int> parentEnds) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  for (const int end : parentEnds) ::close(end);
  if (::setgid(kOwner) != 0 || ::setuid(kOwner) != 0) ::_exit(3);
  ::fcntl(stop, F_SETFL, O_NONBLOCK);
  const char ready = 'r';
  if (::write(report, &ready, 1) != 1) ::_exit(3);
  const auto runEnded = [stop] {
    char ignored;
    return ::read(stop, &ignored, 1) == 0;
  };
  const std::string backup = directory + "/DIR20.BAK";
  for (;;) {
    if (runEnded()) ::_exit(1);
    struct stat found {};
    if (trigger == Trigger::AtOnce) break;
    if (trigger == Trigger::BackupAppears ? ::lstat(backup.c_str(), &found) == 0 : HasTemporary(directory)) break;
  }
  int64_t exchanges[2] = {NowNanoseconds(), 0};
  do {
    if (!Exchange(name, other)) ::_exit(2);
    ++exchanges[1];
  } while (!runEnded());
  ::_exit(::write(report, exchanges, sizeof exchanges) == sizeof exchanges ? 0 : 3);
}

// The program as root in `directory` on `argument`, its output in `output`.
pid_t StartRun(const std::string& directory, const std::string& argument, const std::string& output) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  const int sink = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (sink < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
  ::dup2(sink, STDOUT_FILENO);
  ::dup2(sink, STDERR_FILENO);
  ::execl(ProgramPath().c_str(), "dravelt", argument.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

// Where a round runs: the run's directory and its argument, the directory
// the owner watches for the trigger, and the two names it exchanges.
struct Race {
  std::string runIn;
  std::string argument;
  std::string watched;
  Trigger trigger;
  std::string name;
  std::string other;
};

struct Round {
  bool hung = false;
  int status = -1;
  int64_t exchanges = 0;        // made by the owner
  bool duringTheRun = false;    // the first of them before the run ended
  std::string output;           // what the run wrote
};

// One round: the owner ready first, then the run; the run given at most
// kLongestRun before it is killed.
Round RaceOnce(const Race& race, const std::string& output) {
  int report[2];
  int stop[2];
  Round round;
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) return round;
  const pid_t owner = StartOwner(race.watched, race.trigger, race.name, race.other, report[1], stop[0], {report[0], stop[1]});
  ::close(report[1]);
  ::close(stop[0]);
  char ready = 0;
  if (::read(report[0], &ready, 1) != 1) ::kill(owner, SIGKILL);
  const pid_t run = StartRun(race.runIn, race.argument, output);
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  while (::waitpid(run, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - started > kLongestRun) {
      round.hung = true;
      ::kill(run, SIGKILL);
      ::waitpid(run, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int64_t ended = NowNanoseconds();
  ::close(stop[1]);  // the owner stops exchanging, or gives up waiting
  int64_t exchanges[2] = {0, 0};
  if (::read(report[0], exchanges, sizeof exchanges) == sizeof exchanges) {
    round.exchanges = exchanges[1];
    round.duringTheRun = exchanges[0] < ended;
  }
  ::close(report[0]);
  int ownerStatus = 0;
  ::waitpid(owner, &ownerStatus, 0);
  round.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  round.output = Contents(output);
  return round;
}

// Rounds made and how many of them the owner raced while the run was under way.
struct Tally {
  int rounds = 0;
  int raced = 0;
  int64_t exchanges = 0;
  int succeeded = 0;
  void Count(const Round& round) {
    ++rounds;
    raced += round.duringTheRun ? 1 : 0;
    exchanges += round.exchanges;
    succeeded += round.status == 0 ? 1 : 0;
  }
  void Print() const {
    std::printf("%d rounds, %d raced during the run (%lld exchanges of the names), %d reported success\n", rounds,
                raced, static_cast<long long>(exchanges), succeeded);
  }
};

class HostileOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
    if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot race a run as another user";
    // The owner may pass through the scratch directory, not into root's part of it.
    ASSERT_EQ(::chmod(base_.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(RootsDirectory().c_str(), 0700), 0);
    WriteFileBytes(PrivateFile(), kPrivate);
    ASSERT_EQ(::chmod(PrivateFile().c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(OwnersDirectory().c_str(), 0755), 0);
    ASSERT_EQ(::chown(OwnersDirectory().c_str(), kOwner, kOwner), 0);
  }

  std::string RootsDirectory() const { return base_.File("root"); }
  std::string PrivateFile() const { return base_.File("root/private"); }
  std::string OwnersDirectory() const { return base_.File("home"); }
  std::string Output() const { return base_.File("root/output"); }

  // Root's listing, alone in `directory`.
  void LayOutListing(const std::string& directory, const std::string& listing = Listing()) {
    std::filesystem::remove_all(directory);
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    ASSERT_EQ(::chown(directory.c_str(), kOwner, kOwner), 0);
    WriteFileBytes(directory + "/DIR20", listing);
  }

  void ExpectPrivateFileUntouched() {
    struct stat info {};
    ASSERT_EQ(::stat(PrivateFile().c_str(), &info), 0);
    EXPECT_EQ(ReadFileBytes(PrivateFile()), kPrivate) << "root's private file was written";
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
  }

  // What a round may end in, with the listing's content in one of the
  // regular files `places` (its name, or the name the owner exchanged it
  // with): success only with the listing cleaned there and its backup
  // whole; otherwise status 1 with the listing whole, as it was or
  // cleaned, and the backup whole or not made. No other bytes anywhere.
  void ExpectAnHonestEnd(const Round& round, const std::vector<std::string>& places, const std::string& backup) {
    ExpectAnHonestEnd(round, places, backup, Listing(), Cleaned());
  }
  void ExpectAnHonestEnd(const Round& round, const std::vector<std::string>& places, const std::string& backup,
                         const std::string& listing, const std::string& cleanedListing) {
    EXPECT_FALSE(round.hung) << "the run hung";
    bool cleaned = false;
    bool whole = false;
    for (const std::string& place : places) {
      struct stat info {};
      if (::lstat(place.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      const std::string content = ReadFileBytes(place);
      EXPECT_TRUE(content == listing || content == cleanedListing) << place << " holds " << Describe(content);
      cleaned = cleaned || content == cleanedListing;
      whole = whole || content == listing || content == cleanedListing;
    }
    const std::string inBackup = Contents(backup);
    if (round.status == 0) {
      EXPECT_TRUE(cleaned) << "success reported, yet no listing is cleaned\n" << round.output;
      EXPECT_EQ(inBackup, listing) << "success reported without a whole backup: " << Describe(inBackup);
      return;
    }
    EXPECT_EQ(round.status, 1) << round.output;
    EXPECT_TRUE(whole) << "the listing is lost";
    EXPECT_TRUE(inBackup == listing || inBackup == "(missing)") << "the backup holds " << Describe(inBackup);
  }

  testsupport::TempDir base_;
};

// From the moment the backup is in place, the listing's name
// and a link to root's 0600 file are exchanged over and over.
TEST_F(HostileOwner, ALinkToRootsPrivateFileSwappedInAfterTheBackupIsNeverWritten) {
  const std::string home = OwnersDirectory();
  const auto deadline = std::chrono::steady_clock::now() + kTimeAllowed;
  Tally tally;
  while (tally.rounds < kMostRounds && std::chrono::steady_clock::now() < deadline) {
    LayOutListing(home);
    ASSERT_EQ(::symlink(PrivateFile().c_str(), (home + "/DIR20.other").c_str()), 0);
    ASSERT_EQ(::lchown((home + "/DIR20.other").c_str(), kOwner, kOwner), 0);
    const Round round = RaceOnce({home, "DIR20", home, Trigger::BackupAppears, home + "/DIR20", home + "/DIR20.other"},
                                 Output());
    tally.Count(round);
    SCOPED_TRACE("round " + std::to_string(tally.rounds));
    ExpectPrivateFileUntouched();
    ExpectAnHonestEnd(round, {home + "/DIR20", home + "/DIR20.other"}, home + "/DIR20.BAK");
    EXPECT_FALSE(HasTemporary(home));
    if (HasFailure()) break;
  }
  tally.Print();
  EXPECT_GT(tally.raced, 0) << "the owner never raced the run";
}

// From the moment the first temporary file appears, the
// listing's name and a FIFO without a reader (or a link to a terminal
// device) are exchanged over and over.
TEST_F(HostileOwner, AFifoOrADeviceSwappedInWhenTheFirstTemporaryAppearsIsNeverWrittenNorWaitedOn) {
  const std::string home = OwnersDirectory();
  testsupport::ReadbackTerminal terminal;
  const auto deadline = std::chrono::steady_clock::now() + kTimeAllowed;
  Tally tally;
  while (tally.rounds < kMostRounds && std::chrono::steady_clock::now() < deadline) {
    LayOutListing(home);
    const bool fifo = tally.rounds % 2 == 0;
    const std::string other = home + "/DIR20.other";
    ASSERT_EQ(fifo ? ::mkfifo(other.c_str(), 0666) : ::symlink(terminal.device().c_str(), other.c_str()), 0);
    ASSERT_EQ(::lchown(other.c_str(), kOwner, kOwner), 0);
    const Round round = RaceOnce({home, "DIR20", home, Trigger::TemporaryAppears, home + "/DIR20", other}, Output());
    tally.Count(round);
    SCOPED_TRACE("round " + std::to_string(tally.rounds) + (fifo ? ", a FIFO" : ", a link to a terminal device"));
    EXPECT_EQ(terminal.TakeWritten(), "") << "bytes of the listing went to the device";
    ExpectAnHonestEnd(round, {home + "/DIR20", other}, home + "/DIR20.BAK");
    EXPECT_FALSE(HasTemporary(home));
    if (HasFailure()) break;
  }
  tally.Print();
  EXPECT_GT(tally.raced, 0) << "the owner never raced the run";
}

// The listing's directory (SUB, in the owner's directory) and
// another one, empty or with a link to root's private file at the
// listing's name, are exchanged over and over from the moment the backup
// appears (in half the rounds: its temporary file). Root's listing
// is never emptied or cut, the private file never written, and nothing
// but a whole backup is made in the other directory.
TEST_F(HostileOwner, TheListingsDirectorySwappedDuringTheRunGetsNothingWrittenAndLosesNothing) {
  const std::string home = OwnersDirectory();
  const std::string sub = home + "/SUB";
  const std::string other = home + "/SUB.other";
  const auto deadline = std::chrono::steady_clock::now() + kTimeAllowed;
  Tally tally;
  while (tally.rounds < kMostRounds && std::chrono::steady_clock::now() < deadline) {
    std::filesystem::remove_all(other);
    LayOutListing(sub);
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(::chown(other.c_str(), kOwner, kOwner), 0);
    const bool linkToPrivate = tally.rounds % 2 == 0;
    if (linkToPrivate) {
      ASSERT_EQ(::symlink(PrivateFile().c_str(), (other + "/DIR20").c_str()), 0);
    }
    struct stat listingsDirectory {};
    ASSERT_EQ(::stat(sub.c_str(), &listingsDirectory), 0);
    const Trigger trigger = tally.rounds % 4 < 2 ? Trigger::BackupAppears : Trigger::TemporaryAppears;
    const Round round = RaceOnce({home, "SUB/DIR20", sub, trigger, sub, other}, Output());
    tally.Count(round);
    SCOPED_TRACE("round " + std::to_string(tally.rounds) + (linkToPrivate ? ", a link in the other directory" : ", it empty"));
    ExpectPrivateFileUntouched();
    // Where each directory ended up when the exchanges stopped.
    struct stat atSub {};
    ASSERT_EQ(::stat(sub.c_str(), &atSub), 0);
    const bool exchanged = atSub.st_ino != listingsDirectory.st_ino;
    const std::string listings = exchanged ? other : sub;
    const std::string decoys = exchanged ? sub : other;
    ExpectAnHonestEnd(round, {listings + "/DIR20"}, listings + "/DIR20.BAK");
    for (const auto& entry : std::filesystem::directory_iterator(decoys)) {
      const std::string name = entry.path().filename();
      if (name == "DIR20" && linkToPrivate) continue;
      EXPECT_TRUE(name == "DIR20.BAK" && Contents(decoys + "/" + name) == Listing())
          << name << " was made in the other directory, holding " << Describe(Contents(decoys + "/" + name));
    }
    EXPECT_FALSE(HasTemporary(sub));
    EXPECT_FALSE(HasTemporary(other));
    if (HasFailure()) break;
  }
  tally.Print();
  EXPECT_GT(tally.raced, 0) << "the owner never raced the run";
}

// The state of every name in a directory: kind, identity, times and bytes.
std::map<std::string, std::string> StatesIn(const std::string& directory) {
  std::map<std::string, std::string> states;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    struct stat info {};
    const std::string path = entry.path();
    ::lstat(path.c_str(), &info);
    states[entry.path().filename()] = std::to_string(info.st_ino) + " " + std::to_string(info.st_mode) + " " +
                                      std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec) +
                                      " " + Contents(path);
  }
  return states;
}

// The owner exchanges the listing's directory (SUB, in his directory) with a
// link of his to a directory only root may enter, which holds a listing of
// the same name, its backup and an old hidden file of root's: from the start
// of the run or from the moment the backup or its temporary appears, over and
// over. Root's directory is never changed (nothing made, replaced or
// removed there), and a run that reports success has cleaned the listing in
// SUB with a whole backup beside it.
TEST_F(HostileOwner, TheListingsDirectoryExchangedWithALinkToRootsDirectoryLeavesThatDirectoryAlone) {
  // A hundred rounds (about half a second here), within a bound in time.
  constexpr int kRounds = 100;
  constexpr auto kTimeForTheRounds = std::chrono::seconds(6);
  // A small listing in memory (where an fsync does not wait for a disk), so
  // the hundred rounds take a few seconds.
  const std::string small = testsupport::UploaderListing(300);
  const std::string smallCleaned = testsupport::WithoutUploaderLines(small);
  std::error_code noMemory;
  const bool inMemory = std::filesystem::is_directory("/dev/shm", noMemory);
  const testsupport::TempDir place = inMemory ? testsupport::TempDir("/dev/shm") : testsupport::TempDir();
  ASSERT_EQ(::chmod(place.path().c_str(), 0755), 0);
  const std::string home = place.File("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.c_str(), kOwner, kOwner), 0);
  const std::string sub = home + "/SUB";
  const std::string link = home + "/SUB.other";
  const std::string roots = place.File("root");
  ASSERT_EQ(::mkdir(roots.c_str(), 0700), 0);
  const std::string output = roots + "/output";
  const std::string vault = roots + "/vault";
  ASSERT_EQ(::mkdir(vault.c_str(), 0700), 0);
  WriteFileBytes(vault + "/DIR20", "root's own listing\r\nUploaded by: root\r\n");
  WriteFileBytes(vault + "/DIR20.BAK", "root's own backup\r\n");
  WriteFileBytes(vault + "/.dravelt-00000000000000d1", "root's hidden file\r\n");
  const struct timespec longAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (vault + "/.dravelt-00000000000000d1").c_str(), longAgo, 0), 0);
  const std::map<std::string, std::string> vaultBefore = StatesIn(vault);
  const auto deadline = std::chrono::steady_clock::now() + kTimeForTheRounds;
  Tally tally;
  while (tally.rounds < kRounds && std::chrono::steady_clock::now() < deadline) {
    // (A link is removed as a name: root's directory behind it stays.)
    std::filesystem::remove_all(link);
    LayOutListing(sub, small);
    ASSERT_EQ(::symlink(vault.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kOwner, kOwner), 0);
    const Trigger trigger = tally.rounds % 3 == 0   ? Trigger::AtOnce
                            : tally.rounds % 3 == 1 ? Trigger::BackupAppears
                                                    : Trigger::TemporaryAppears;
    const Round round = RaceOnce({home, "SUB/DIR20", sub, trigger, sub, link}, output);
    tally.Count(round);
    SCOPED_TRACE("round " + std::to_string(tally.rounds));
    EXPECT_EQ(StatesIn(vault), vaultBefore) << "root's directory was changed";
    // Where the listing's directory ended up when the exchanges stopped.
    struct stat atSub {};
    ASSERT_EQ(::lstat(sub.c_str(), &atSub), 0);
    const std::string listings = S_ISDIR(atSub.st_mode) ? sub : link;
    ExpectAnHonestEnd(round, {listings + "/DIR20"}, listings + "/DIR20.BAK", small, smallCleaned);
    EXPECT_FALSE(HasTemporary(listings));
    if (HasFailure()) break;
  }
  tally.Print();
  EXPECT_GT(tally.raced, 0) << "the owner never raced the run";
}

}  // namespace
