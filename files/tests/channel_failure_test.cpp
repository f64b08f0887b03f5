// Failures a disk cannot produce on demand, made through the fault seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "files/channel_failure.h"
#include "files/tests/files_fixture.h"
#include "platform/dos/testing/fault_env.h"
#include "tests/support/caches.h"
#include "tests/support/scoped_host.h"

namespace filestest {
namespace {

using platform::HostCall;

// Arms one failing host call at a chosen point of a channel's life (open, read, write-out, commit,
// close) and checks three things after it: the error number raised, whether the channel is still
// open, and what the named file holds. RaisedBy gives 0 where nothing is raised, and 52 from a
// later call shows that the channel is gone. Since output goes to a temporary file first, output
// faults are aimed at that file's name, and the named file is expected to keep its former content.
class ChannelFaults : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // No fault is armed yet, so a test can open and write normally first and then arm just the
    // call it wants to fail.
    platform::CurrentHost().fileSystem.Install(faults_, platform::NoCaches());
  }
  // Fills one block and a byte more: the next write-out is due.
  void WriteBlocks(int16_t channel, int blocks) {
    // With its carriage return and line feed each line takes 512 bytes. A full block is written
    // out only when the next line needs room, so n lines on a fresh channel cause n - 1 writes.
    // The letters start again at 'a' in each call.
    for (int i = 0; i < blocks; ++i) files::WriteLine(channel, std::string(510, static_cast<char>('a' + i)));
  }
  // gtest builds a new fixture for each test, so armed faults do not pass from one test to the
  // next. Inside a loop of cases, ClearFaults has to separate the rounds.
  platform::FaultInjectingEnv faults_;
};

// Every output channel writes a temporary file that replaces its file at
// the close; the faults strike calls on it.
constexpr const char* kTemporary = ".dravelt-";

TEST_F(ChannelFaults, AShortWriteRaises61ReleasesTheChannelAndKeepsTheFormerFile) {
  Write("full.txt", "former\r\n");
  files::OpenForOutput("full.txt", 2, true);
  // Two lines cause one write, so the second write on the temporary file comes with the third
  // line, inside the checked call below.
  faults_.ShortWriteNth(2, 100, kTemporary);
  WriteBlocks(2, 2);  // the first block goes out
  EXPECT_EQ(RaisedBy([this] { WriteBlocks(2, 1); }), 61);
  EXPECT_EQ(RaisedBy([] { files::WriteLine(2, "x"); }), 52) << "the channel is released";
  EXPECT_EQ(RaisedBy([] { files::CloseFile(2); }), 0);
  EXPECT_EQ(Read("full.txt"), "former\r\n") << "nothing of a half rewrite reaches the file";
  EXPECT_TRUE(TemporaryFiles().empty());
  files::OpenForOutput("other.txt", 2, false);  // the channel can be used again
}

TEST_F(ChannelFaults, AShortWriteAtTheCloseRaises61AndReleasesTheChannel) {
  Write("full.txt", "former\r\n");
  files::OpenForOutput("full.txt", 2, true);
  files::WriteLine(2, "line");
  // The six bytes of "line" and its line end are still in the block, so the first write to the
  // temporary file is the one the close makes.
  faults_.ShortWriteNth(1, 2, kTemporary);
  EXPECT_EQ(RaisedBy([] { files::CloseFile(2); }), 61);
  EXPECT_EQ(RaisedBy([] { files::WriteLine(2, "x"); }), 52);
  EXPECT_EQ(Read("full.txt"), "former\r\n");
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(ChannelFaults, AFullDiskAtTheCommitRaises61) {
  for (const int error : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(error);
    Write("full.txt", "former\r\n");
    files::OpenForOutput("full.txt", 2, true);
    files::WriteLine(2, "line");
    // Both errors mean that there is no room, so they give 61 here; EIO at the same call gives 57
    // in a later test.
    faults_.FailNth(HostCall::Fsync, 1, error, kTemporary);
    EXPECT_EQ(RaisedBy([] { files::CloseFile(2); }), 61);
    EXPECT_EQ(Read("full.txt"), "former\r\n");
    faults_.ClearFaults();
  }
}

TEST_F(ChannelFaults, DeviceFailuresRaiseTheirTableNumber) {
  const struct {
    const char* title;
    HostCall call;
    int error;
    int16_t number;
  } cases[] = {
      {"write-protected", HostCall::Write, EROFS, 70},
      {"not ready", HostCall::Write, ENXIO, 71},
      {"unknown medium", HostCall::Write, EMEDIUMTYPE, 72},
      {"write fault", HostCall::Write, EIO, 25},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    files::OpenForOutput("dev.txt", 2, true);
    // Fills the block without writing it, so the fault armed next strikes when the following line
    // pushes the block out.
    WriteBlocks(2, 1);
    faults_.FailNth(test.call, 1, test.error, kTemporary);
    EXPECT_EQ(RaisedBy([this] { WriteBlocks(2, 1); }), test.number);
    faults_.ClearFaults();
    EXPECT_EQ(RaisedBy([] { files::WriteLine(2, "still open"); }), 0) << "a failed write keeps the channel";
    // The fault is already cleared, so this error comes from the channel remembering the lost
    // block. Only some error is required, not a particular number.
    EXPECT_NE(RaisedBy([] { files::CloseFile(2); }), 0) << "a rewrite that lost a block is not committed";
    EXPECT_FALSE(Exists("dev.txt") && !Read("dev.txt").empty());
  }
}

TEST_F(ChannelFaults, AReadDeviceFailureRaises57AndKeepsTheChannel) {
  Write("in.txt", "line\r\n");
  files::OpenForInput("in.txt", 1, true);
  faults_.FailNth(HostCall::Read, 1, EIO, "in.txt");
  // The open reads nothing: the end-of-file test makes the first read and so meets the fault.
  EXPECT_EQ(RaisedBy([] { files::AtEndOfFile(1); }), 57);
  faults_.ClearFaults();
  // The failed read lost no place in the file, and the first line still comes whole.
  EXPECT_EQ(files::ReadLine(1), "line");
}

TEST_F(ChannelFaults, DeviceFailuresAtTheOpenLeaveNoChannel) {
  Write("in.txt", "line\r\n");
  const struct {
    int error;
    int16_t number;
  } cases[] = {{ENODEV, 71}, {ENOMEDIUM, 71}, {EIO, 57}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.error);
    faults_.FailNth(HostCall::Open, 1, test.error, "in.txt");
    EXPECT_EQ(RaisedBy([] { files::OpenForInput("in.txt", 1, false); }), test.number);
    faults_.ClearFaults();
    // 52 shows that the failed open left channel 1 unopened.
    EXPECT_EQ(RaisedBy([] { files::AtEndOfFile(1); }), 52);
  }
}

TEST_F(ChannelFaults, RefusedOpensRaiseTheirTableNumber) {
  Write("in.txt", "line\r\n");
  const struct {
    const char* title;
    int error;
    int16_t input;
    int16_t output;
  } cases[] = {
      {"sharing violation", ETXTBSY, 70, 70},
      {"busy", EBUSY, 70, 70},
      {"access denied", EACCES, 75, 75},
      {"no free handle", EMFILE, 53, 67},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    faults_.FailNth(HostCall::Open, 1, test.error, "in.txt");
    EXPECT_EQ(RaisedBy([] { files::OpenForInput("in.txt", 1, false); }), test.input);
    faults_.ClearFaults();
    faults_.FailNth(HostCall::Openat, 1, test.error, kTemporary);
    EXPECT_EQ(RaisedBy([] { files::OpenForOutput("in.txt", 2, false); }), test.output);
    faults_.ClearFaults();
    files::CloseAllFiles();
  }
  EXPECT_EQ(Read("in.txt"), "line\r\n");
}

TEST_F(ChannelFaults, ACreateWithoutRoomForTheEntryRaises67) {
  // The open finds no file; the create's temporary file finds no room.
  faults_.FailNth(HostCall::Openat, 1, ENOSPC, kTemporary);
  EXPECT_EQ(RaisedBy([] { files::OpenForOutput("new.txt", 2, false); }), 67);
  EXPECT_FALSE(Exists("new.txt"));
}

TEST_F(ChannelFaults, AFailureAtTheCloseReleasesTheChannelFirstAndKeepsTheFormerFile) {
  Write("out.txt", "former\r\n");
  files::OpenForOutput("out.txt", 2, false);
  files::WriteLine(2, "line");
  faults_.FailNth(HostCall::Fsync, 1, EIO, kTemporary);
  EXPECT_EQ(RaisedBy([] { files::CloseFile(2); }), 57);
  EXPECT_EQ(RaisedBy([] { files::CloseFile(2); }), 0) << "already released";
  EXPECT_EQ(Read("out.txt"), "former\r\n");
}

// The last blocks of the rewrites it drops go nowhere: a disk that would
// refuse them is never met, so the end after a failure shows no second one.
TEST_F(ChannelFaults, CloseAllFilesDropsTheRewritesAndTheirLastBlocksMeetNoFailure) {
  Write("one.txt", "1\r\n");
  Write("two.txt", "2\r\n");
  files::OpenForOutput("one.txt", 1, false);
  files::OpenForOutput("two.txt", 2, false);
  files::WriteLine(1, "one");
  files::WriteLine(2, "two");
  faults_.ShortWriteNth(1, 1, kTemporary);
  EXPECT_EQ(RaisedBy(files::CloseAllFiles), 0);
  EXPECT_EQ(RaisedBy(files::CloseAllFiles), 0);
  EXPECT_EQ(Read("one.txt"), "1\r\n");
  EXPECT_EQ(Read("two.txt"), "2\r\n");
  EXPECT_TRUE(TemporaryFiles().empty());
}

// What the end after a failure closes was only read or has just been given
// up: a disk whose every close now fails leaves nothing unsafe there, so
// nothing more is told.
TEST_F(ChannelFaults, CloseAllFilesTellsNoFailedCloseOfAFileReadOrGivenUp) {
  Write("in.txt", "line\r\n");
  Write("out.txt", "former\r\n");
  files::OpenForInput("in.txt", 1, false);
  files::OpenForOutput("out.txt", 2, false);
  files::WriteLine(2, "new");
  faults_.FailFrom(HostCall::Close, 1, EIO);
  EXPECT_EQ(RaisedBy(files::CloseAllFiles), 0);
  EXPECT_EQ(RaisedBy([] { files::CloseFile(1); }), 0) << "released";
  EXPECT_EQ(Read("out.txt"), "former\r\n");
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(ChannelFaults, TheUsualHandlerIsInPlaceAfterAReset) {
  EXPECT_EQ(platform::dos::SetCriticalErrorHandler(nullptr), &files::UsualCriticalErrorHandler);
}

}  // namespace
}  // namespace filestest
