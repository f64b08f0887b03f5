// Open, create, read, write, close and the stamp on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/testing/fault_env.h"
#include "platform/dos/tests/dos_fixture.h"
#include "tests/support/caches.h"
#include "tests/support/scoped_host.h"

namespace dostest {
namespace {

namespace dos = platform::dos;

using Requests = DosTest;

// The bytes pass through unchanged, with "\r\n" kept as two characters. Seven bytes read in chunks
// of 3 come as 3, 3 and 1, then 0 ends the loop. The last check reads the file without the layer.
TEST_F(Requests, WhatIsWrittenIsReadBack) {
  const uint16_t created = Succeeded(dos::Create("data.txt", 0));
  EXPECT_GE(created, 5);
  const dos::Answer written = dos::Write(created, "hello\r\n", 7);
  EXPECT_EQ(written.value, 7);
  EXPECT_FALSE(dos::Close(created).failed);

  const uint16_t opened = Succeeded(dos::Open("data.txt", dos::kAccessRead));
  EXPECT_EQ(ReadAll(opened, 3), "hello\r\n");
  EXPECT_FALSE(dos::Close(opened).failed);
  EXPECT_EQ(Read("data.txt"), "hello\r\n");
}

TEST_F(Requests, HandlesAreTheLowestFreeNumbersFromFive) {
  Write("a", "");
  const uint16_t first = Succeeded(dos::Open("a", dos::kAccessRead));
  const uint16_t second = Succeeded(dos::Open("a", dos::kAccessRead));
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 6);
  // Frees 5 while 6 is still open, so the next open must fill the gap and not take 7.
  dos::Close(first);
  EXPECT_EQ(Succeeded(dos::Open("a", dos::kAccessRead)), 5);
}

// A request for 512 bytes of a two-byte file answers 2. The end of the file is a successful answer
// of 0, which is what ReadAll stops on.
TEST_F(Requests, AReadAtTheEndAnswersNothing) {
  Write("short", "ab");
  const uint16_t handle = Succeeded(dos::Open("short", dos::kAccessRead));
  char buffer[512];
  EXPECT_EQ(dos::Read(handle, buffer, sizeof buffer).value, 2);
  const dos::Answer atEnd = dos::Read(handle, buffer, sizeof buffer);
  EXPECT_FALSE(atEnd.failed);
  EXPECT_EQ(atEnd.value, 0);
}

TEST_F(Requests, OpeningForWritingKeepsTheContent) {
  Write("keep", "0123456789");
  const uint16_t handle = Succeeded(dos::Open("keep", dos::kAccessWrite | dos::kShareDenyWrite));
  // Writing starts at the beginning and replaces two of the ten bytes; the other eight must stay.
  EXPECT_EQ(dos::Write(handle, "ab", 2).value, 2);
  dos::Close(handle);
  EXPECT_EQ(Read("keep"), "ab23456789");
}

TEST_F(Requests, AWriteOfNothingCutsTheFileWhereItStands) {
  Write("cut", "0123456789");
  const uint16_t handle = Succeeded(dos::Open("cut", dos::kAccessReadWrite));
  EXPECT_EQ(dos::Write(handle, "xyz", 3).value, 3);
  // The position is 3 after the write, so the file ends there. Without the cut it would read
  // "xyz3456789".
  const dos::Answer cut = dos::Write(handle, "", 0);
  EXPECT_FALSE(cut.failed);
  EXPECT_EQ(cut.value, 0);
  dos::Close(handle);
  EXPECT_EQ(Read("cut"), "xyz");
}

// Nothing is written, so the create and close alone must leave an empty file under the name.
TEST_F(Requests, ACreateEmptiesAnExistingFile) {
  Write("old", "former content");
  const uint16_t handle = Succeeded(dos::Create("old", 0));
  dos::Close(handle);
  EXPECT_EQ(Read("old"), "");
}

TEST_F(Requests, TheCreatedFileIsOpenForReadingToo) {
  const uint16_t handle = Succeeded(dos::Create("both", 0));
  dos::Write(handle, "abc", 3);
  char buffer[4];
  // Position and end are both 3, hence 0 bytes. A handle without read access would fail instead,
  // so the test is that value 0 comes from a granted read; compare the next test.
  EXPECT_EQ(dos::Read(handle, buffer, 4).value, 0);  // at the end after the write
  dos::Close(handle);
}

TEST_F(Requests, AnOpenForReadingRefusesWritesAndTheReverse) {
  Write("f", "data");
  const uint16_t reading = Succeeded(dos::Open("f", dos::kAccessRead));
  EXPECT_TRUE(dos::Write(reading, "x", 1).failed);
  const uint16_t writing = Succeeded(dos::Open("f", dos::kAccessWrite));
  char buffer[4];
  EXPECT_TRUE(dos::Read(writing, buffer, 4).failed);
  EXPECT_EQ(Read("f"), "data");
}

// 42 was never opened, and all three requests answer 6. The file "f" does exist, so the 12 is due
// to the access code 3 and not to the name.
TEST_F(Requests, UnknownHandlesAndAccessCodesAreRefused) {
  char buffer[4];
  for (dos::Answer answer : {dos::Read(42, buffer, 4), dos::Write(42, buffer, 4), dos::Close(42)}) {
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.value, 6);
  }
  Write("f", "");
  const dos::Answer badAccess = dos::Open("f", 3);
  EXPECT_TRUE(badAccess.failed);
  EXPECT_EQ(badAccess.value, 12);
}

// The standard devices' numbers, a handle closed between open ones, and
// one past the highest open are no file's.
TEST_F(Requests, OnlyTheOpenHandlesReachAFile) {
  Write("f", "data");
  const uint16_t first = Succeeded(dos::Open("f", dos::kAccessRead));
  const uint16_t second = Succeeded(dos::Open("f", dos::kAccessRead));
  const uint16_t third = Succeeded(dos::Open("f", dos::kAccessRead));
  EXPECT_FALSE(dos::Close(second).failed);
  char buffer[4];
  // With 5, 6 and 7 handed out and 6 closed, this tries 0, 4, 6, 8 and 65535. The sum third + 1 is
  // an int, so it is cast to give the list one element type.
  for (const uint16_t handle : {uint16_t{0}, uint16_t{4}, second, uint16_t(third + 1), uint16_t{0xFFFF}}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(dos::Read(handle, buffer, 4).value, 6);
    EXPECT_EQ(dos::Write(handle, buffer, 4).value, 6);
    EXPECT_EQ(dos::Close(handle).value, 6);
  }
  // The refused requests must not have disturbed the open handles: the first still stands at the
  // start and reads all four bytes.
  EXPECT_EQ(dos::Read(first, buffer, 4).value, 4);
  EXPECT_FALSE(dos::Close(third).failed);
  EXPECT_EQ(dos::Read(third, buffer, 4).value, 6) << "the highest, once closed";
  // Both 6 and 7 are free now, and the lower one is given out.
  EXPECT_EQ(Succeeded(dos::Open("f", dos::kAccessRead)), second) << "the lowest free number again";
}

TEST_F(Requests, AClosedHandleIsGone) {
  Write("f", "");
  const uint16_t handle = Succeeded(dos::Open("f", dos::kAccessRead));
  EXPECT_FALSE(dos::Close(handle).failed);
  EXPECT_EQ(dos::Close(handle).value, 6);
}

// Handles and request counts belong to the host. Inside the scope the same number is unknown and
// the open made outside is not counted; after it the handle works again.
TEST_F(Requests, AnotherHostKnowsNoneOfTheHandles) {
  Write("f", "");
  const uint16_t handle = Succeeded(dos::Open("f", dos::kAccessRead));
  {
    testsupport::ScopedHost other;
    EXPECT_EQ(dos::Close(handle).value, 6);
    EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Open), 0u);
  }
  EXPECT_FALSE(dos::Close(handle).failed);
}

// Counts requests, not host calls. The zero-length write counts as a write, which makes 2, and a
// create is not also counted as an open. The read that finds the end counts too: 3 + 1 = 4.
TEST_F(Requests, EveryRequestIsCounted) {
  const uint16_t handle = Succeeded(dos::Create("counted", 0));
  dos::Write(handle, "abc", 3);
  dos::Write(handle, "", 0);
  dos::Stamp stamp;
  dos::GetStamp(handle, stamp);
  dos::SetStamp(handle, stamp);
  dos::Close(handle);
  const uint16_t again = Succeeded(dos::Open("counted", dos::kAccessRead));
  ReadAll(again, 1);  // three bytes, then the answer 0
  dos::Close(again);
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Create), 1u);
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Open), 1u);
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Write), 2u);
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Read), 4u);
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Close), 2u);
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::GetStamp), 1u);
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::SetStamp), 1u);
  testsupport::ResetRequestCounts();
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Read), 0u);
}

TEST_F(Requests, TheStampIsCarriedToTheNanosecond) {
  Write("source", "x");
  // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
  // time, which the stamp carries.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, File("source").c_str(), times, 0), 0);

  const uint16_t source = Succeeded(dos::Open("source", dos::kAccessRead));
  dos::Stamp stamp;
  EXPECT_FALSE(dos::GetStamp(source, stamp).failed);
  EXPECT_EQ(stamp.seconds, 1234567890);
  EXPECT_EQ(stamp.nanoseconds, 123456789);

  const uint16_t copy = Succeeded(dos::Create("copy", 0));
  // Written before the stamp is set, since a write afterwards would give the file a new
  // modification time.
  dos::Write(copy, "x", 1);
  EXPECT_FALSE(dos::SetStamp(copy, stamp).failed);
  EXPECT_FALSE(dos::Close(copy).failed);  // the close must not touch the stamp
  struct stat info;
  ASSERT_EQ(::stat(File("copy").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
}

// Two names have one identity when they lead to the same file: a hard link, a symbolic link, which
// is followed, and an open handle. "HARD" finds "hard", so the lookup does not depend on case.
TEST_F(Requests, ALinkHasTheIdentityOfItsFile) {
  Write("file", "x");
  ASSERT_EQ(::link(File("file").c_str(), File("hard").c_str()), 0);
  ASSERT_EQ(::symlink(File("file").c_str(), File("soft").c_str()), 0);
  Write("other", "x");

  dos::FileIdentity file, hard, soft, other, open;
  ASSERT_TRUE(dos::IdentityOfName("file", file));
  ASSERT_TRUE(dos::IdentityOfName("HARD", hard));
  ASSERT_TRUE(dos::IdentityOfName("soft", soft));
  ASSERT_TRUE(dos::IdentityOfName("other", other));
  const uint16_t handle = Succeeded(dos::Open("soft", dos::kAccessRead));
  ASSERT_TRUE(dos::IdentityOfHandle(handle, open));
  EXPECT_EQ(hard, file);
  EXPECT_EQ(soft, file);
  EXPECT_EQ(open, file);
  // Must come before the two failing lookups, which are handed the same variable to fill.
  EXPECT_NE(other, file);
  EXPECT_FALSE(dos::IdentityOfName("missing", other));
  EXPECT_FALSE(dos::IdentityOfHandle(99, other));
}

// Commits on close, counted through the fault seam's call counts.
class Commits : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    // Installed after the base set-up and with no caches, so Fsyncs counts what the test's own
    // requests cause.
    platform::CurrentHost().fileSystem.Install(env_, platform::NoCaches());
  }
  int Fsyncs() const { return env_.Calls(platform::HostCall::Fsync); }
  platform::FaultInjectingEnv env_;
};

TEST_F(Commits, ANewFileIsCommittedWithItsDirectory) {
  const uint16_t handle = Succeeded(dos::Create("new", 0));
  dos::Write(handle, "x", 1);
  EXPECT_EQ(Fsyncs(), 0);
  dos::Close(handle);
  // One for the file and one for the directory that holds its new name. Both happen at the close,
  // as the 0 above shows.
  EXPECT_EQ(Fsyncs(), 2);
}

TEST_F(Commits, AReplacedFileIsCommittedWithItsDirectoryAWrittenOneAlone) {
  Write("old", "abc");
  const uint16_t replaced = Succeeded(dos::Create("old", 0));
  dos::Close(replaced);
  EXPECT_EQ(Fsyncs(), 2);  // the new file, then the directory that took its name
  const uint16_t opened = Succeeded(dos::Open("old", dos::kAccessWrite));
  dos::Write(opened, "", 0);
  dos::Close(opened);
  // The count runs on from 2, so this close adds one. The file was changed in place and its name
  // did not move, so the directory needs no commit. A zero-length write is enough to make the file
  // count as written.
  EXPECT_EQ(Fsyncs(), 3);
}

TEST_F(Commits, AFileSystemThatCannotSyncIsNoFailure) {
  const uint16_t handle = Succeeded(dos::Create("new", 0));
  // Both faults count the same calls from here on: the first strikes the first fsync, the second
  // the next. EINVAL is what fsync gives for a file that does not support syncing.
  env_.FailNth(platform::HostCall::Fsync, 1, EINVAL);  // the file
  env_.FailNth(platform::HostCall::Fsync, 2, EINVAL);  // its directory
  EXPECT_FALSE(dos::Close(handle).failed);
}

// A character device is told as one to the critical-error handler, and
// has nothing to commit at its close.
TEST_F(Commits, OnlyACharacterDeviceIsOne) {
  Write("file", "");
  const uint16_t file = Succeeded(dos::Open("file", dos::kAccessWrite));
  const uint16_t device = Succeeded(dos::Open("/dev/null", dos::kAccessWrite));
  // No path is given, so these count writes to either file: the first strikes the write to the
  // file, the second the one to the device. The order of the writes below matters.
  env_.FailNth(platform::HostCall::Write, 1, EIO);
  env_.FailNth(platform::HostCall::Write, 2, EIO);
  EXPECT_TRUE(dos::Write(file, "x", 1).failed);
  EXPECT_TRUE(dos::LastDeviceFailure().recorded);
  EXPECT_FALSE(dos::LastDeviceFailure().characterDevice);
  // Clears the file's record, so that the one checked next can only come from the device.
  dos::ForgetDeviceFailure();
  EXPECT_TRUE(dos::Write(device, "x", 1).failed);
  EXPECT_TRUE(dos::LastDeviceFailure().recorded);
  EXPECT_TRUE(dos::LastDeviceFailure().characterDevice);
  EXPECT_EQ(dos::Write(device, "x", 1).value, 1);
  EXPECT_FALSE(dos::Close(device).failed);  // nothing to commit on a device
  // Checked before the file is closed, so it speaks for the device's close alone.
  EXPECT_EQ(Fsyncs(), 0);
  dos::Close(file);
}

TEST_F(Commits, AFileOnlyReadIsNotCommitted) {
  Write("old", "abc");
  const uint16_t reading = Succeeded(dos::Open("old", dos::kAccessRead));
  ReadAll(reading);
  dos::Close(reading);
  // Write access by itself does not cause a commit; without a write the close has nothing to put
  // on disk.
  const uint16_t writing = Succeeded(dos::Open("old", dos::kAccessReadWrite));
  dos::Close(writing);
  EXPECT_EQ(Fsyncs(), 0);
}

}  // namespace
}  // namespace dostest
