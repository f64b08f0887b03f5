// The buffered file on its own, over a counting and failing environment:
// it does what its maker says it is, and a loss in its buffer comes back at
// its own calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/dos/buffered_file.h"
#include "platform/dos/testing/fault_env.h"
#include "platform/dos/tests/dos_fixture.h"

namespace dostest {
namespace {

using platform::BufferedFile;
using platform::BufferingSizes;
using platform::FileShape;
using platform::HostCall;

constexpr BufferingSizes kAllBuffering{.readAheadBytes = platform::kReadAheadBytes, .writeBehind = true};
constexpr FileShape kRegularWritten{.forWriting = true, .regular = true, .blockSize = 4096};
constexpr FileShape kRegularRead{.forWriting = false, .regular = true, .blockSize = 4096};

class BufferedFileTest : public DosTest {
 protected:
  BufferedFile Make(const std::string& name, int flags, const FileShape& shape) {
    int error = 0;
    const int fd = env_.Open(File(name), flags | O_CLOEXEC, 0600, &error);
    EXPECT_GE(fd, 0) << error;
    env_.ResetCalls();
    return BufferedFile(env_, platform::dos::Descriptor(fd), shape, kAllBuffering);
  }

  // Writes `count` bytes of `byte` in 512-byte writes, each answered whole.
  static void WriteBlocks(BufferedFile& file, size_t count, char byte = 'x') {
    const std::string block(512, byte);
    int error = 0;
    for (size_t at = 0; at < count; at += block.size()) {
      ASSERT_EQ(file.Write(block.data(), block.size(), &error), 512) << error;
    }
  }

  static bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

  platform::FaultInjectingEnv env_;
};

// Its maker's word is all it goes by: it asks the host nothing about what
// the file is, and a file said not to be regular is never buffered.
TEST_F(BufferedFileTest, DoesWhatItIsToldWithoutAskingTheHost) {
  struct Case {
    const char* name;
    FileShape shape;
    int hostWrites;  // of eight 512-byte writes, before the close
    int reservations;
  };
  const Case cases[] = {
      {"regular, written", kRegularWritten, 0, 1},
      {"not regular", {.forWriting = true, .regular = false, .blockSize = 4096}, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferedFile file = Make("out", O_WRONLY | O_CREAT | O_TRUNC, c.shape);
    WriteBlocks(file, 8 * 512);
    EXPECT_EQ(env_.Calls(HostCall::Write), c.hostWrites);
    EXPECT_EQ(env_.FallocateCalls(), c.reservations);
    EXPECT_EQ(env_.Calls(HostCall::Fstat), 0);
    int error = 0;
    EXPECT_EQ(file.Close(&error), 0) << error;
    EXPECT_EQ(Read("out"), std::string(8 * 512, 'x'));
  }
}

// A loss in the buffer is the file's own failure: the call that meets it
// fails, so do all later ones, and the close fails too but still closes.
TEST_F(BufferedFileTest, ALostWriteOutFailsTheFilesOwnCallsAndItsClose) {
  BufferedFile file = Make("out", O_WRONLY | O_CREAT | O_TRUNC, kRegularWritten);
  WriteBlocks(file, 4 * 512);
  env_.FailNth(HostCall::Write, 1, EIO);
  int error = 0;
  EXPECT_EQ(file.Sync(&error), -1);
  EXPECT_EQ(error, EIO);
  EXPECT_TRUE(file.LostWrites());
  error = 0;
  EXPECT_EQ(file.Write("y", 1, &error), -1);
  EXPECT_EQ(error, EIO);
  struct stat info;
  error = 0;
  EXPECT_EQ(file.Stat(&info, &error), -1);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(env_.Calls(HostCall::Fsync), 0) << "nothing after the loss reaches the host";
  const int fd = file.Fd();
  error = 0;
  EXPECT_EQ(file.Close(&error), -1);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(env_.Calls(HostCall::Close), 1);
  EXPECT_FALSE(IsOpen(fd));
}

// A full disk shows at the write that meets it: nothing is taken into the
// buffer without reserved room, and the write then goes through as it is.
TEST_F(BufferedFileTest, AFullDiskAtTheReservationShowsAtThatWrite) {
  BufferedFile file = Make("out", O_WRONLY | O_CREAT | O_TRUNC, kRegularWritten);
  env_.FailFallocateNth(1, ENOSPC);
  env_.ShortWriteNth(1, 100);
  const std::string block(512, 'x');
  int error = 0;
  EXPECT_EQ(file.Write(block.data(), block.size(), &error), 100);
  EXPECT_EQ(file.Close(&error), 0) << error;
  EXPECT_EQ(Read("out"), std::string(100, 'x'));
}

// A file let go of while open writes out what waits and closes: nothing it
// answered as written is lost, and no descriptor is left open.
TEST_F(BufferedFileTest, AFileDroppedWhileOpenWritesItsBytesAndCloses) {
  int fd = -1;
  {
    BufferedFile file = Make("out", O_WRONLY | O_CREAT | O_TRUNC, kRegularWritten);
    fd = file.Fd();
    WriteBlocks(file, 3 * 512);
  }
  EXPECT_EQ(Read("out"), std::string(3 * 512, 'x'));
  EXPECT_FALSE(IsOpen(fd));
}

// Given up, the descriptor stays open and is the caller's; the file makes no
// host call for it (the one it was made over may be gone).
TEST_F(BufferedFileTest, AReleasedDescriptorStaysOpenAndIsNotTouched) {
  std::optional<BufferedFile> file(Make("out", O_WRONLY | O_CREAT | O_TRUNC, kRegularWritten));
  WriteBlocks(*file, 512);
  env_.ResetCalls();
  const int fd = file->Release();
  file.reset();
  for (int call = 0; call < static_cast<int>(HostCall::Count_); ++call) {
    EXPECT_EQ(env_.Calls(static_cast<HostCall>(call)), 0);
  }
  EXPECT_TRUE(IsOpen(fd));
  ::close(fd);
}

// A read-ahead stretch given up because another descriptor changed the file
// is read again from where the reader stands.
TEST_F(BufferedFileTest, AStaleReadAheadIsReadAgainFromTheReadersPlace) {
  Write("file", std::string(2000, 'a'));
  BufferedFile reader = Make("file", O_RDONLY, kRegularRead);
  char bytes[100];
  int error = 0;
  ASSERT_EQ(reader.Read(bytes, sizeof bytes, &error), 100);
  testsupport::WriteFileBytes(File("file"), std::string(2000, 'b'));
  reader.ReadAheadIsStale();
  ASSERT_EQ(reader.Read(bytes, sizeof bytes, &error), 100);
  EXPECT_EQ(std::string(bytes, 100), std::string(100, 'b'));
  EXPECT_EQ(reader.Seek(0, SEEK_CUR, &error), 200);
}

}  // namespace
}  // namespace dostest
