#include "files/duplicate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/channel_failure.h"
#include "files/tests/files_fixture.h"
#include "platform/dos/testing/cannot_swap_env.h"
#include "platform/dos/testing/fault_env.h"
#include "tests/support/caches.h"
#include "tests/support/scoped_host.h"

namespace filestest {
namespace {

using platform::HostCall;

constexpr timespec kStamp = {1234567890, 123456789};

class Duplication : public FilesTest {
 protected:
  void WriteStamped(const std::string& name, std::string_view bytes) {
    Write(name, bytes);
    const timespec times[2] = {kStamp, kStamp};
    ASSERT_EQ(::utimensat(AT_FDCWD, File(name).c_str(), times, 0), 0);
  }
  timespec StampOf(const std::string& name) {
    struct stat info {};
    EXPECT_EQ(::stat(File(name).c_str(), &info), 0);
    return info.st_mtim;
  }
  void ExpectStamped(const std::string& name) {
    const timespec stamp = StampOf(name);
    EXPECT_EQ(stamp.tv_sec, kStamp.tv_sec);
    EXPECT_EQ(stamp.tv_nsec, kStamp.tv_nsec);
  }
};

TEST_F(Duplication, CopiesEveryByteWithTheStampToTheNanosecond) {
  const struct {
    size_t size;
    uint64_t reads;
  } cases[] = {{0, 1}, {1, 1}, {1023, 1}, {1024, 2}, {1500, 2}, {2048, 3}, {5000, 5}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.size);
    // Every byte value but the end-of-text mark, which only more of it may follow.
    std::string bytes;
    for (size_t i = 0; i < test.size; ++i) bytes += static_cast<char>(i * 7 % 256 == 0x1A ? 0x1B : i * 7 % 256);
    WriteStamped("LIST", bytes);
    testsupport::ResetRequestCounts();
    EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 0);
    EXPECT_EQ(Reads(), test.reads) << "a short read ends the copy";
    EXPECT_EQ(Read("LIST.BAK"), bytes);
    ExpectStamped("LIST.BAK");
    EXPECT_EQ(Read("LIST"), bytes);
  }
}

TEST_F(Duplication, ReplacesAnExistingDestination) {
  WriteStamped("LIST", "new");
  Write("LIST.BAK", std::string(4000, 'o'));
  EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 0);
  EXPECT_EQ(Read("LIST.BAK"), "new");
}

TEST_F(Duplication, FailuresBeforeTheCopyGiveTheirCode) {
  WriteStamped("LIST", "x");
  const std::string tooLong = "/" + std::string(4095, 'n');
  const struct {
    const char* title;
    std::string source;
    std::string destination;
    int16_t code;
  } cases[] = {
      {"empty source", "", "LIST.BAK", 2},
      {"empty destination", "LIST", "", 2},
      {"missing source", "MISSING", "LIST.BAK", 2},
      {"source in a missing directory", "NOWHERE/LIST", "LIST.BAK", 3},
      {"source name over 4095 bytes", tooLong, "LIST.BAK", 3},
      {"destination name over 4095 bytes", "LIST", tooLong, 3},
      {"source is a directory", ".", "LIST.BAK", 5},
      {"destination in a missing directory", "LIST", "NOWHERE/LIST.BAK", 3},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    EXPECT_EQ(files::DuplicateFile(test.source, test.destination), test.code);
    EXPECT_FALSE(Exists("LIST.BAK"));
  }
  EXPECT_EQ(Read("LIST"), "x");
}

TEST_F(Duplication, UsesLongNamesWhole) {
  // A name cut to 79 bytes would denote another file.
  const std::string listing = std::string(79, 'L');
  WriteStamped(listing, "long");
  EXPECT_EQ(files::DuplicateFile(listing, listing + ".BAK"), 0);
  EXPECT_EQ(Read(listing + ".BAK"), "long");
  EXPECT_EQ(Read(listing), "long");
  ExpectStamped(listing + ".BAK");

  const std::string deep = DirPath() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  ASSERT_EQ(::mkdir(deep.substr(0, deep.rfind('/')).c_str(), 0755), 0);
  WriteStamped(deep.substr(DirPath().size() + 1), "deep");
  EXPECT_EQ(files::DuplicateFile(deep, deep + ".BAK"), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(deep + ".BAK"), "deep");
}

TEST_F(Duplication, RefusesADestinationThatIsTheSourceItself) {
  WriteStamped("LIST", "precious\r\n");
  ASSERT_EQ(::link(File("LIST").c_str(), File("HARD").c_str()), 0);
  ASSERT_EQ(::symlink(File("LIST").c_str(), File("SOFT").c_str()), 0);
  for (const char* destination : {"LIST", "HARD", "SOFT", "./LIST"}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(files::DuplicateFile("LIST", destination), 5);
    EXPECT_EQ(Read("LIST"), "precious\r\n");
    ExpectStamped("LIST");
  }
  EXPECT_EQ(files::DuplicateFile("SOFT", "LIST"), 5);
  EXPECT_EQ(Read("LIST"), "precious\r\n");
}

TEST_F(Duplication, ADestinationInAnotherCaseOfAListingFoundAsSpelledIsANewFile) {
  WriteStamped("LIST", "precious\r\n");
  EXPECT_EQ(files::DuplicateFile("LIST", "list"), 0);
  EXPECT_EQ(Read("list"), "precious\r\n");
  EXPECT_EQ(Read("LIST"), "precious\r\n");
  ExpectStamped("LIST");
}

// A listing is DOS text: after its first end-of-text mark only more marks
// may follow. Anything else (an archive among the listings) is refused
// before the backup replaces anything.
TEST_F(Duplication, ASourceThatIsNotDosTextGivesInvalidDataAndReplacesNothing) {
  const std::string text(1023, 't');
  struct Case {
    std::string title;
    std::string source;
  };
  std::vector<Case> cases = {
      {"a byte after the mark", "a\r\n\x1a" "b"},
      {"the mark ends the first block, text follows in the second", text + "\x1a" + "more"},
      {"marks, then text in a later block", "a\x1a" + std::string(3000, '\x1a') + "z"},
      {"an archive", std::string("PK\x03\x04\x14\x00\x1a\x00\x08\x00", 10) + std::string(2000, '\x90')},
      {"the mark among the last bytes of a short block, text after it", std::string(1064, 'x') + "\x1a" "y"},
  };
  // The mark in each part of a whole first block, where its bytes are looked at 32 at a time.
  for (const size_t place : {31, 32, 511, 993, 1022}) {
    cases.push_back({"the mark at byte " + std::to_string(place) + " of a whole block",
                     std::string(place, 't') + "\x1a" + std::string(2000 - place, 'u')});
  }
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    WriteStamped("LIST", test.source);
    Write("LIST.BAK", "earlier backup");
    EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 13);
    EXPECT_EQ(Read("LIST.BAK"), "earlier backup");
    EXPECT_EQ(Read("LIST"), test.source);
    ExpectStamped("LIST");
    EXPECT_TRUE(TemporaryFiles().empty());
    // The listing is free again for the next run.
    Write("LIST", "text");
    EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 0);
  }
  EXPECT_EQ(files::DosErrorMessage(13), "Invalid data");
}

TEST_F(Duplication, EndOfTextMarksAtTheEndAreText) {
  for (const std::string& source : {std::string("a\r\n\x1a"), "a\r\n" + std::string(5000, '\x1a'),
                                    std::string(1024, 'x') + "\x1a", std::string("\x1a")}) {
    SCOPED_TRACE(source.size());
    WriteStamped("LIST", source);
    EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 0);
    EXPECT_EQ(Read("LIST.BAK"), source);
  }
}

// The backup of a listing named in another case than it has on the host is
// spelled as the listing is: one listing, one backup.
TEST_F(Duplication, ABackupBesideItsListingIsSpelledAsTheListingIs) {
  const struct {
    const char* title;
    std::vector<std::string> before;  // empty files besides "dir20"
    std::string source;
    std::string destination;
    std::string made;  // the file that holds the copy afterwards
    std::vector<std::string> absent;
  } cases[] = {
      {"upper-cased name of a lower-case listing", {}, "DIR20", "DIR20.BAK", "dir20.BAK", {"DIR20.BAK"}},
      {"with a drive and a directory", {}, "C:" + DirPath() + "/DIR20", "C:" + DirPath() + "/DIR20.BAK", "dir20.BAK",
       {"DIR20.BAK"}},
      {"mixed case, any suffix", {}, "Dir20", "Dir20.old", "dir20.old", {"Dir20.old"}},
      {"a case variant of that backup is reused", {"DIR20.BAK"}, "DIR20", "DIR20.BAK", "DIR20.BAK", {"dir20.BAK"}},
      {"found as spelled: as given", {}, "dir20", "dir20.BAK", "dir20.BAK", {"DIR20.BAK"}},
      {"not a suffix of the name: as given", {}, "DIR20", "OTHER.BAK", "OTHER.BAK", {"other.BAK"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    for (const char* name : {"dir20.BAK", "DIR20.BAK", "dir20.old", "Dir20.old", "OTHER.BAK"}) ::unlink(File(name).c_str());
    Write("dir20", "the listing\r\n");
    for (const std::string& name : test.before) Write(name, "");
    EXPECT_EQ(files::DuplicateFile(test.source, test.destination), 0);
    EXPECT_EQ(Read(test.made), "the listing\r\n");
    for (const std::string& name : test.absent) EXPECT_FALSE(Exists(name)) << name;
    // The listing is not rewritten here: ending its transaction puts any
    // earlier backup back, before the next case clears the directory.
    platform::dos::ReleaseRewriteLock();
  }
}

// A destination that cannot be examined because of its name is no file at
// all: the create would fail for it, so the answer is the name's.
TEST_F(Duplication, ADestinationNameThatCannotBeExaminedGivesPathNotFound) {
  WriteStamped("LIST", "x\r\n");
  ASSERT_EQ(::symlink("LOOP.BAK", File("LOOP.BAK").c_str()), 0);
  const struct {
    const char* title;
    std::string destination;
  } cases[] = {
      {"a part over 255 bytes", std::string(252, 'n') + ".BAK"},
      {"a file where a directory should be", "LIST/LIST.BAK"},
      {"a link to itself", "LOOP.BAK"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    EXPECT_EQ(files::DuplicateFile("LIST", test.destination), 3);
    EXPECT_EQ(Read("LIST"), "x\r\n");
    EXPECT_TRUE(TemporaryFiles().empty());
  }
  EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 0) << "nothing was left locked";
}

TEST_F(Duplication, AReadOnlyBackupIsRefusedWithAccessDenied) {
  WriteStamped("LIST", "x");
  Write("LIST.BAK", "read-only");
  ASSERT_EQ(::chmod(File("LIST.BAK").c_str(), 0444), 0);
  EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 5);
  EXPECT_EQ(Read("LIST.BAK"), "read-only");
}

TEST_F(Duplication, PutsTheUsualHandlerBack) {
  WriteStamped("LIST", "x");
  EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 0);
  EXPECT_EQ(files::DuplicateFile("", "LIST.BAK"), 2);
  EXPECT_EQ(platform::dos::SetCriticalErrorHandler(nullptr), &files::UsualCriticalErrorHandler);
}

TEST_F(Duplication, CopiesOnASystemWithoutSharingToo) {
  WriteStamped("LIST", "old system");
  platform::CurrentHost().dos.version = {2, 10};
  EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 0);
  EXPECT_EQ(Read("LIST.BAK"), "old system");
}

// The path part of every temporary file a replacement writes.
constexpr const char* kTemporary = ".dravelt-";

class DuplicationFaults : public Duplication {
 protected:
  void SetUp() override {
    Duplication::SetUp();
    WriteStamped("LIST", std::string(3000, 's'));
    Write("LIST.BAK", "old backup");
    platform::CurrentHost().fileSystem.Install(faults_, platform::NoCaches());
  }
  platform::FaultInjectingEnv faults_;
};

// A destination linked to the source that cannot be examined might be the
// source itself: refused before the create could cut it.
TEST_F(DuplicationFaults, AnUnexaminableLinkedDestinationIsRefused) {
  ASSERT_EQ(::unlink(File("LIST.BAK").c_str()), 0);
  ASSERT_EQ(::link(File("LIST").c_str(), File("LIST.BAK").c_str()), 0);
  // The second call of each: the first belongs to the lookup of the name
  // (stat) and to the open of the source (fstat).
  const struct {
    HostCall call;
    const char* pathPart;
  } cases[] = {{HostCall::Stat, "LIST.BAK"}, {HostCall::Fstat, "LIST"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.call));
    faults_.FailNth(test.call, 2, EACCES, test.pathPart);
    EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 5);
    EXPECT_EQ(Read("LIST"), std::string(3000, 's'));
    faults_.ClearFaults();
  }
}

// Where names cannot be swapped, the earlier backup gets a second name
// before the new one is renamed over it: a failing rename leaves it whole
// at its name, with no hidden name left, and a rename that works leaves it
// under the hidden name only.
TEST_F(DuplicationFaults, WhereNamesCannotBeSwappedTheEarlierBackupIsLinkedFirst) {
  platform::testing::CannotSwapEnv cannotSwap(faults_);
  platform::CurrentHost().fileSystem.Install(cannotSwap, platform::NoCaches());
  faults_.FailNth(HostCall::Renameat, 1, EIO, "LIST.BAK");
  EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 31);
  faults_.ClearFaults();
  EXPECT_EQ(Read("LIST.BAK"), "old backup");
  EXPECT_TRUE(TemporaryFiles().empty());

  EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 0);
  EXPECT_EQ(Read("LIST.BAK"), std::string(3000, 's'));
  ASSERT_EQ(TemporaryFiles().size(), 1u);
  EXPECT_EQ(Read(TemporaryFiles()[0]), "old backup");
}

TEST_F(DuplicationFaults, ADriveNotReadyAtTheOpenGives21) {
  faults_.FailNth(HostCall::Open, 1, ENODEV, "LIST");
  EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 21);
  EXPECT_EQ(Read("LIST.BAK"), "old backup") << "nothing created";
}

TEST_F(DuplicationFaults, AHardwareFailureAtTheOpenGivesItsCode) {
  const struct {
    int error;
    int16_t code;
  } cases[] = {{EROFS, 19}, {ENXIO, 21}, {EMEDIUMTYPE, 26}, {EIO, 31}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.error);
    faults_.FailNth(HostCall::Open, 1, test.error, "LIST");
    EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), test.code);
    faults_.ClearFaults();
  }
}

// Every failure from the create on drops the new backup: the earlier one
// stays whole, and no temporary file is left.
TEST_F(DuplicationFaults, AFailureFromTheCreateOnGivesItsCodeAndKeepsTheEarlierBackup) {
  const struct {
    const char* title;
    HostCall call;
    int error;
    int16_t code;
  } cases[] = {
      {"write-protected create", HostCall::Openat, EROFS, 19},
      {"create refused", HostCall::Openat, EACCES, 5},
      {"no room for the entry", HostCall::Openat, ENOSPC, 82},
      {"failing read", HostCall::Read, EIO, 30},
      {"failing write", HostCall::Write, EIO, 29},
      {"disk full at a write", HostCall::Write, ENOSPC, 39},
      {"failing swap with the earlier backup", HostCall::Exchangeat, EIO, 31},
      {"failing writeback", HostCall::StartWriteback, EIO, 31},
      {"disk full at the writeback", HostCall::StartWriteback, ENOSPC, 39},
      {"failing permission bits", HostCall::Fchmod, EPERM, 5},
      {"device failure at the stamp", HostCall::Futimens, EIO, 31},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    const char* pathPart = test.call == HostCall::Read ? "LIST" : test.call == HostCall::Exchangeat ? "LIST.BAK" : kTemporary;
    faults_.FailNth(test.call, 1, test.error, pathPart);
    EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), test.code);
    faults_.ClearFaults();
    EXPECT_EQ(Read("LIST.BAK"), "old backup");
    EXPECT_EQ(Read("LIST"), std::string(3000, 's'));
    EXPECT_TRUE(TemporaryFiles().empty());
  }
}

TEST_F(DuplicationFaults, AShortWriteIsAFullDisk) {
  faults_.ShortWriteNth(2, 10, kTemporary);
  EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 39);
  EXPECT_EQ(Read("LIST.BAK"), "old backup");
  EXPECT_TRUE(TemporaryFiles().empty());
}

// The backup is renamed into place at once; its fsyncs and its close wait
// until its listing is about to change, or the next duplication, which then
// reports their failure.
TEST_F(DuplicationFaults, AFailureOfTheBackupsPutOffCommitIsReportedByTheNextDuplication) {
  const struct {
    const char* title;
    HostCall call;
    int nth;
    int error;
    int16_t code;
  } cases[] = {
      {"failing data commit", HostCall::Fsync, 1, EIO, 31},
      {"disk full at the data commit", HostCall::Fsync, 1, ENOSPC, 39},
      {"quota full at the data commit", HostCall::Fsync, 1, EDQUOT, 39},
      {"failing directory commit", HostCall::Fsync, 2, EIO, 31},
      {"disk full at the close", HostCall::Close, 1, ENOSPC, 39},
      {"failing close", HostCall::Close, 1, EIO, 31},
  };
  Write("OTHER", "other listing");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    // No earlier backup: a listing left unchanged would get that one back.
    ::unlink("LIST.BAK");
    // Only the backup's calls: its data fsync, its directory's, its close.
    faults_.FailNth(test.call, test.nth, test.error, test.call == HostCall::Close ? kTemporary : "");
    EXPECT_EQ(files::DuplicateFile("LIST", "LIST.BAK"), 0);
    EXPECT_EQ(Read("LIST.BAK"), std::string(3000, 's')) << "renamed into place, not yet known to be on disk";
    EXPECT_EQ(files::DuplicateFile("OTHER", "OTHER.BAK"), test.code);
    faults_.ClearFaults();
    EXPECT_FALSE(Exists("OTHER.BAK")) << "no work on another listing after a failed commit";
    EXPECT_EQ(Read("LIST"), std::string(3000, 's'));
    EXPECT_TRUE(TemporaryFiles().empty());
  }
}

}  // namespace
}  // namespace filestest
