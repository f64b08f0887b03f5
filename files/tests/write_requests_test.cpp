// What a written channel asks of the DOS layer, and where the layer's
// answers reach the program, with the layer buffering as it does when shipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/tests/files_fixture.h"
#include "platform/dos/testing/fault_env.h"
#include "tests/support/caches.h"
#include "tests/support/scoped_host.h"

namespace filestest {
namespace {

using platform::HostCall;

// Every output channel writes a temporary file that replaces its file at
// the close; the faults strike calls on it.
constexpr const char* kTemporary = ".dravelt-";

// Passes every call to the real environment; installed without caches, each
// write request of the program is one host write: their sizes are the
// requests' sizes.
class WriteSizeLog : public platform::ForwardingEnv {
 public:
  WriteSizeLog() : ForwardingEnv(platform::PosixEnv()) {}
  ssize_t Write(int fd, const void* buffer, size_t count, int* error) override {
    sizes.push_back(count);
    return target().Write(fd, buffer, count, error);
  }
  std::vector<size_t> sizes;
};

using WriteRequests = FilesTest;

TEST_F(WriteRequests, WholeBlocksGoOutWhenTheNextByteComesTheCutWithTheFirst) {
  WriteSizeLog log;
  platform::CurrentHost().fileSystem.Install(log, platform::NoCaches());
  Write("out.txt", "old contents\r\n");
  files::OpenForOutput("out.txt", 2, true);
  files::WriteLine(2, std::string(510, 'a'));  // exactly one full block
  EXPECT_EQ(Writes(), 0u);
  files::WriteLine(2, "b");
  EXPECT_EQ(Writes(), 2u) << "the cut (a write of no bytes), then one block";
  EXPECT_EQ(log.sizes, std::vector<size_t>{512});
  files::CloseFile(2);
  EXPECT_EQ(Writes(), 3u);
  EXPECT_EQ(log.sizes, (std::vector<size_t>{512, 3}));
  EXPECT_EQ(Read("out.txt"), std::string(510, 'a') + "\r\nb\r\n");
}

class BufferedWriting : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    platform::CurrentHost().fileSystem.Install(faults_, platform::AllCaches());
  }
  // Writes `blocks` lines of one block each (510 bytes and the line end).
  void WriteBlocks(int16_t channel, int blocks) {
    for (int i = 0; i < blocks; ++i) files::WriteLine(channel, std::string(510, static_cast<char>('a' + i % 26)));
  }
  platform::FaultInjectingEnv faults_;
};

TEST_F(BufferedWriting, TheWholeContentArrivesInFewHostWrites) {
  files::OpenForOutput("out.txt", 2, false);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "entry " + std::to_string(i) + std::string(static_cast<size_t>(i % 61), '.');
    files::WriteLine(2, line);
    expected += line + "\r\n";
  }
  files::CloseFile(2);
  EXPECT_EQ(Read("out.txt"), expected);
  EXPECT_EQ(Writes(), 1 + (expected.size() + 511) / 512) << "the cut and one request per block";
  EXPECT_LT(faults_.Calls(HostCall::Write), 5);
}

// With no room left, the reservation fails and the request is written
// through after the blocks already waiting: the short write raises at the
// line that made it, and the former file stays.
TEST_F(BufferedWriting, AFullDiskRaisesAtTheLineWhoseBlockFindsNoRoom) {
  Write("full.txt", "former\r\n");
  files::OpenForOutput("full.txt", 2, true);
  WriteBlocks(2, 129);  // 128 blocks out: the first reservation (64 KB) is used up
  EXPECT_EQ(faults_.Calls(HostCall::Write), 0);
  faults_.FailFallocateNth(1, ENOSPC);
  faults_.ShortWriteNth(2, 100, kTemporary);  // the first host write is the waiting 64 KB
  EXPECT_EQ(RaisedBy([this] { WriteBlocks(2, 1); }), 61);
  EXPECT_EQ(RaisedBy([] { files::WriteLine(2, "x"); }), 52) << "the channel is released";
  EXPECT_EQ(Read("full.txt"), "former\r\n");
  EXPECT_TRUE(TemporaryFiles().empty());
}

// A failed write-out of buffered blocks shows at the request that makes it:
// here the close, which then reports the device failure.
TEST_F(BufferedWriting, AFailingWriteOutRaisesAtTheClose) {
  Write("out.txt", "former\r\n");
  files::OpenForOutput("out.txt", 2, false);
  WriteBlocks(2, 4);
  EXPECT_EQ(faults_.Calls(HostCall::Write), 0) << "the blocks wait in reserved space";
  faults_.FailNth(HostCall::Write, 1, EIO, kTemporary);
  EXPECT_EQ(RaisedBy([] { files::CloseFile(2); }), 25);
  EXPECT_EQ(RaisedBy([] { files::CloseFile(2); }), 0) << "already released";
  EXPECT_EQ(Read("out.txt"), "former\r\n");
  EXPECT_TRUE(TemporaryFiles().empty());
}

}  // namespace
}  // namespace filestest
