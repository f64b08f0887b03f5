// Read-ahead and reserved write-behind in the DOS layer's files: every
// answer, failure and file content as with write-through, with fewer host
// calls.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/dos/buffered_file.h"
#include "platform/dos/testing/fault_env.h"
#include "platform/dos/tests/dos_fixture.h"
#include "tests/support/caches.h"
#include "tests/support/scoped_host.h"

namespace dostest {
namespace {

namespace dos = platform::dos;
using platform::HostCall;

constexpr uint16_t kBlock = 512;

// Bytes that differ from block to block, so a misplaced block shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + (i * 7 + i / 512) % 26);
  return bytes;
}

uint8_t lastCriticalCode = 0xFF;
uint8_t RecordCritical(uint8_t code, bool) {
  lastCriticalCode = code;
  return 3;
}

class Buffering : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    platform::CurrentHost().fileSystem.Install(env_, platform::AllCaches());
    lastCriticalCode = 0xFF;
  }

  // Writes `content` in 512-byte requests; gives the answers' byte counts.
  std::vector<uint16_t> WriteInBlocks(uint16_t handle, const std::string& content) {
    std::vector<uint16_t> answers;
    for (size_t at = 0; at < content.size(); at += kBlock) {
      const auto count = static_cast<uint16_t>(std::min<size_t>(kBlock, content.size() - at));
      const dos::Answer answer = dos::Write(handle, content.data() + at, count);
      EXPECT_FALSE(answer.failed);
      answers.push_back(answer.value);
    }
    return answers;
  }

  struct stat StatOf(const std::string& name) const {
    struct stat info{};
    EXPECT_EQ(::stat(File(name).c_str(), &info), 0);
    return info;
  }

  platform::FaultInjectingEnv env_;
};

TEST_F(Buffering, WrittenBytesArriveWholeWithFewHostWritesAndNoReservedTail) {
  const std::string content = Pattern(700 * 1024 + 123);
  const uint16_t handle = Succeeded(dos::Create("out", 0));
  const std::vector<uint16_t> answers = WriteInBlocks(handle, content);
  EXPECT_FALSE(dos::Close(handle).failed);

  EXPECT_EQ(Read("out"), content);
  EXPECT_EQ(answers.back(), content.size() % kBlock);
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Write), answers.size());
  EXPECT_LT(env_.Calls(HostCall::Write), 10);
  EXPECT_GT(env_.FallocateCalls(), 0);
  // The space reserved past the end is given back at the close.
  const struct stat info = StatOf("out");
  EXPECT_EQ(info.st_size, static_cast<off_t>(content.size()));
  EXPECT_LT(static_cast<size_t>(info.st_blocks) * 512, content.size() + 64 * 1024);
}

TEST_F(Buffering, ReadsAnswerAsTheHostWouldWithFewHostReads) {
  const std::string content = Pattern(300 * 1024 + 77);
  Write("in", content);
  const uint16_t handle = Succeeded(dos::Open("in", dos::kAccessRead));
  std::string back;
  char buffer[1024];
  size_t requests = 0;
  for (;;) {
    const dos::Answer answer = dos::Read(handle, buffer, sizeof buffer);
    ASSERT_FALSE(answer.failed);
    ++requests;
    if (answer.value == 0) break;
    // Every answer is full but the last, as a host read of a file gives.
    if (back.size() + sizeof buffer <= content.size()) {
      EXPECT_EQ(answer.value, sizeof buffer);
    }
    back.append(buffer, answer.value);
  }
  EXPECT_EQ(back, content);
  EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Read), requests);
  EXPECT_LT(env_.Calls(HostCall::Read), 6);
}

TEST_F(Buffering, WithoutTheSwitchEveryRequestIsOneHostCall) {
  platform::CurrentHost().fileSystem.Install(env_, platform::NoCaches());
  Write("in", Pattern(3000));
  const uint16_t reading = Succeeded(dos::Open("in", dos::kAccessRead));
  ReadAll(reading);  // six full blocks, a short one, the empty answer
  const uint16_t writing = Succeeded(dos::Create("out", 0));
  WriteInBlocks(writing, Pattern(3000));
  dos::Close(writing);
  EXPECT_EQ(env_.Calls(HostCall::Read), 7);
  EXPECT_EQ(env_.Calls(HostCall::Write), 6);
  EXPECT_EQ(env_.FallocateCalls(), 0);
}

TEST_F(Buffering, AFailedReservationWritesThroughAndTheFullDiskShowsAtTheSameRequest) {
  struct Case {
    const char* name;
    int reservationError;
  };
  for (const Case& testCase : {Case{"full disk", ENOSPC}, Case{"cannot reserve", EOPNOTSUPP}}) {
    SCOPED_TRACE(testCase.name);
    for (int nth = 1; nth <= 10; ++nth) env_.FailFallocateNth(nth, testCase.reservationError);
    env_.ResetCalls();
    env_.ShortWriteNth(3, 100);
    const uint16_t handle = Succeeded(dos::Create("out", 0));
    const std::string content = Pattern(5 * kBlock);
    const std::vector<uint16_t> answers = WriteInBlocks(handle, content);
    dos::Close(handle);
    EXPECT_EQ(answers, (std::vector<uint16_t>{512, 512, 100, 512, 512}));
    EXPECT_EQ(env_.Calls(HostCall::Write), 5);
    env_.ClearFaults();
  }
}

TEST_F(Buffering, AFailedReservationAfterBufferedWritesKeepsTheOrder) {
  const uint16_t handle = Succeeded(dos::Create("out", 0));
  const std::string content = Pattern(200 * 1024);
  // The first reservation (64 KB) takes the first 128 blocks; the second fails.
  env_.FailFallocateNth(2, ENOSPC);
  WriteInBlocks(handle, content);
  EXPECT_FALSE(dos::Close(handle).failed);
  EXPECT_EQ(Read("out"), content);
}

// The request that meets a reservation which fails goes to the host
// itself, as it would with write-through, wherever the reservation falls:
// among the block-at-a-time ones of a small file or the growing ones after.
// The requests before it are answered from the buffer as without the fault.
TEST_F(Buffering, TheRequestThatMeetsAFailedReservationGoesToTheHostItself) {
  const std::string content = Pattern(4096 * kBlock);  // 2 MiB: reservations up to the largest
  // Per request, the reservations and host writes it made.
  struct Made {
    int reservations = 0;
    int writes = 0;
  };
  const auto writeAll = [&] {
    std::vector<Made> made;
    const uint16_t handle = Succeeded(dos::Create("out", 0));
    for (size_t at = 0; at < content.size(); at += kBlock) {
      const int reservations = env_.FallocateCalls();
      const int writes = env_.Calls(HostCall::Write);
      EXPECT_EQ(dos::Write(handle, content.data() + at, kBlock).value, kBlock);
      made.push_back({env_.FallocateCalls() - reservations, env_.Calls(HostCall::Write) - writes});
    }
    EXPECT_FALSE(dos::Close(handle).failed);
    EXPECT_EQ(Read("out"), content);
    return made;
  };
  env_.ResetCalls();
  const std::vector<Made> clean = writeAll();
  for (const int nth : {1, 2, 9, 16, 17, 18, 20}) {
    SCOPED_TRACE(nth);
    // The request that makes the nth reservation in a clean run.
    size_t meets = 0;
    for (int reservations = 0; meets < clean.size(); ++meets) {
      reservations += clean[meets].reservations;
      if (reservations >= nth) break;
    }
    ASSERT_LT(meets, clean.size());
    env_.ResetCalls();
    env_.FailFallocateNth(nth, ENOSPC);
    const std::vector<Made> faulted = writeAll();
    env_.ClearFaults();
    for (size_t request = 0; request < meets; ++request) {
      ASSERT_EQ(faulted[request].writes, clean[request].writes) << "request " << request;
    }
    // What waits goes out first, then the request's own bytes.
    EXPECT_GT(faulted[meets].writes, clean[meets].writes) << "the request that met it reached the host";
  }
}

TEST_F(Buffering, AFailingWriteOutIsReportedAtTheRequestThatMakesIt) {
  dos::SetCriticalErrorHandler(RecordCritical);
  const uint16_t handle = Succeeded(dos::Create("out", 0));
  WriteInBlocks(handle, Pattern(4 * kBlock));
  EXPECT_EQ(env_.Calls(HostCall::Write), 0);
  env_.FailNth(HostCall::Write, 1, EIO);
  const dos::Answer closed = dos::Close(handle);
  EXPECT_TRUE(closed.failed);
  EXPECT_EQ(closed.value, 83);
  EXPECT_EQ(lastCriticalCode, 0x0A);  // write fault
}

// A write-out that loses bytes is answered by the file's own next request,
// whichever it is, as the write fault it is; every later one and the close
// fail too, and the file it would have replaced is not made.
TEST_F(Buffering, ALostWriteOutFailsTheFilesNextRequestWhicheverItIs) {
  dos::SetCriticalErrorHandler(RecordCritical);
  struct Case {
    const char* name;
    dos::Answer (*request)(uint16_t handle);
  };
  const Case cases[] = {
      {"write", [](uint16_t handle) { return dos::Write(handle, "x", 1); }},
      {"cut", [](uint16_t handle) { return dos::Write(handle, "", 0); }},
      {"set stamp", [](uint16_t handle) { return dos::SetStamp(handle, dos::Stamp{1'000'000'000, 0}); }},
      {"get stamp",
       [](uint16_t handle) {
         dos::Stamp stamp;
         return dos::GetStamp(handle, stamp);
       }},
      {"close", [](uint16_t handle) { return dos::Close(handle); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.ClearFaults();
    lastCriticalCode = 0xFF;
    const uint16_t handle = Succeeded(dos::Create("out", 0));
    WriteInBlocks(handle, Pattern(256 * 1024));  // the write-behind buffer full
    env_.FailNth(HostCall::Write, 1, EIO);
    const dos::Answer answer = c.request(handle);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.value, 83);
    EXPECT_EQ(lastCriticalCode, 0x0A);  // write fault
    if (std::string(c.name) != "close") {
      EXPECT_TRUE(dos::Write(handle, "y", 1).failed) << "a later request";
      EXPECT_TRUE(dos::Close(handle).failed);
    }
    EXPECT_FALSE(Exists("out"));
  }
}

TEST_F(Buffering, AFullDiskAtAWriteOutShowsAsAShortWrite) {
  const uint16_t handle = Succeeded(dos::Create("out", 0));
  WriteInBlocks(handle, Pattern(256 * 1024));  // fills the write-behind buffer
  env_.FailNth(HostCall::Write, 1, ENOSPC);
  const dos::Answer next = dos::Write(handle, "x", 1);
  EXPECT_FALSE(next.failed);
  EXPECT_EQ(next.value, 0);
  dos::Close(handle);
}

TEST_F(Buffering, RequestsThatSeeTheFileFindTheBytesWritten) {
  Write("out", Pattern(3000));
  const uint16_t handle = Succeeded(dos::Open("out", dos::kAccessWrite));
  const std::string head = Pattern(1000);
  WriteInBlocks(handle, head);
  // A cut where the writer stands: after the thousand bytes written.
  EXPECT_FALSE(dos::Write(handle, "", 0).failed);
  EXPECT_EQ(Read("out"), head);

  WriteInBlocks(handle, "tail");
  const dos::Stamp wanted{1'000'000'000, 123'456'789};
  EXPECT_FALSE(dos::SetStamp(handle, wanted).failed);
  EXPECT_FALSE(dos::Close(handle).failed);
  EXPECT_EQ(Read("out"), head + "tail");
  // Nothing after the stamp touched the file.
  const struct stat info = StatOf("out");
  EXPECT_EQ(info.st_mtim.tv_sec, wanted.seconds);
  EXPECT_EQ(info.st_mtim.tv_nsec, wanted.nanoseconds);
}

TEST_F(Buffering, GetStampSeesTheBufferedWrites) {
  Write("out", "");
  const uint16_t handle = Succeeded(dos::Open("out", dos::kAccessReadWrite));
  WriteInBlocks(handle, Pattern(2000));
  dos::Stamp stamp;
  EXPECT_FALSE(dos::GetStamp(handle, stamp).failed);
  EXPECT_EQ(StatOf("out").st_size, 2000);
  dos::Close(handle);
}

// The listing's rewrite is made by the transaction, not by an open that
// the DOS layer looks at: from its first change on, its replacement is
// buffered all the same instead of taking one host write per block.
TEST_F(Buffering, TheListingsReplacementIsBufferedFromItsFirstChange) {
  const std::string listing = Pattern(2000 * kBlock);
  Write("LIST", listing);
  const uint16_t source = Succeeded(dos::OpenSource("LIST", dos::kAccessRead));
  ASSERT_FALSE(dos::LockForRewrite(source).failed);
  const uint16_t backup = Succeeded(dos::CreateBackup("LIST.BAK", 0));
  WriteInBlocks(backup, ReadAll(source, 1024));
  EXPECT_FALSE(dos::Close(source).failed);
  EXPECT_FALSE(dos::Close(backup).failed);

  const uint16_t copy = Succeeded(dos::Open("LIST.BAK", dos::kAccessRead));
  const uint16_t rewrite = Succeeded(dos::OpenReplacing("LIST", dos::kAccessWrite));
  env_.ResetCalls();
  const std::string changed = "x" + listing.substr(1);
  WriteInBlocks(rewrite, changed);
  EXPECT_LT(env_.Calls(HostCall::Write), 20);
  EXPECT_FALSE(dos::Close(rewrite).failed);
  EXPECT_FALSE(dos::Close(copy).failed);
  EXPECT_EQ(Read("LIST"), changed);
  EXPECT_EQ(Read("LIST.BAK"), listing);
}

// The kept directory listing of the case-insensitive lookup follows the
// directory, also when another program changes it.
TEST_F(Buffering, TheLookupSeesNamesMadeBehindItsBack) {
  Write("other", "");
  const uint16_t missing = Succeeded(dos::Create("new.bak", 0));  // listed, then made by the layer
  dos::Close(missing);
  Write("LATE", "late");  // made outside the layer
  const uint16_t found = Succeeded(dos::Open("late", dos::kAccessRead));
  EXPECT_EQ(ReadAll(found), "late");
  dos::Close(found);
  const uint16_t again = Succeeded(dos::Open("NEW.BAK", dos::kAccessRead));
  dos::Close(again);
  EXPECT_FALSE(Exists("NEW.BAK"));  // "new.bak" was found, not made anew
}


// One buffered file, or two of the same file, over a counting environment,
// as the DOS layer's files make them: told what they are from the fstat
// after their open.
class FileBuffering : public DosTest {
 protected:
  platform::BufferedFile OpenFile(const std::string& name, int flags) {
    int error = 0;
    const int fd = counting_.Open(File(name), flags | O_CLOEXEC, 0600, &error);
    EXPECT_GE(fd, 0) << error;
    struct stat info{};
    EXPECT_EQ(counting_.Fstat(fd, &info, &error), 0);
    const platform::FileShape shape{.forWriting = (flags & O_ACCMODE) != O_RDONLY,
                                    .regular = S_ISREG(info.st_mode),
                                    .blockSize = static_cast<off_t>(info.st_blksize)};
    return platform::BufferedFile(counting_, dos::Descriptor(fd), shape, kSizes);
  }
  static std::string ReadSome(platform::BufferedFile& file, size_t count) {
    std::string bytes(count, '\0');
    int error = 0;
    const ssize_t got = file.Read(bytes.data(), count, &error);
    EXPECT_GE(got, 0) << error;
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
  }
  static void Close(platform::BufferedFile& file) {
    int error = 0;
    EXPECT_EQ(file.Close(&error), 0) << error;
  }

  static constexpr platform::BufferingSizes kSizes{.readAheadBytes = platform::kReadAheadBytes, .writeBehind = true};
  platform::FaultInjectingEnv counting_{platform::PosixEnv()};
};

// The placed backup's case: its writer is settled before a second
// descriptor reads the file, which then reads it whole and still reads ahead.
TEST_F(FileBuffering, AReaderBesideASettledWriterSeesItsBytesAndStillReadsAhead) {
  const std::string content = Pattern(6000);
  platform::BufferedFile writer = OpenFile("file", O_RDWR | O_CREAT);
  int error = 0;
  ASSERT_EQ(writer.Write(content.data(), content.size(), &error), static_cast<ssize_t>(content.size()));
  EXPECT_EQ(counting_.Calls(HostCall::Write), 0);
  EXPECT_FALSE(writer.Settled());
  ASSERT_EQ(writer.Settle(&error), 0) << error;
  EXPECT_TRUE(writer.Settled());

  platform::BufferedFile reader = OpenFile("file", O_RDONLY);
  const int readsBefore = counting_.Calls(HostCall::Read);
  std::string back;
  for (std::string block = ReadSome(reader, kBlock); !block.empty(); block = ReadSome(reader, kBlock)) back += block;
  EXPECT_EQ(back, content);
  EXPECT_LT(counting_.Calls(HostCall::Read) - readsBefore, 4);
  Close(reader);
  Close(writer);
}

// The listing's case: read ahead through its locked descriptor, then
// changed in place through another; once told, the reader sees the change.
TEST_F(FileBuffering, ReadAheadToldStaleSeesWhatTheOtherDescriptorWrote) {
  Write("shared", Pattern(4000));
  platform::BufferedFile reader = OpenFile("shared", O_RDONLY);
  ASSERT_EQ(ReadSome(reader, kBlock), Pattern(4000).substr(0, kBlock));  // reads ahead the whole file

  platform::BufferedFile writer = OpenFile("shared", O_WRONLY);
  const std::string fresh(600, 'z');
  int error = 0;
  ASSERT_EQ(writer.Write(fresh.data(), fresh.size(), &error), static_cast<ssize_t>(fresh.size()));
  ASSERT_EQ(writer.Settle(&error), 0) << error;
  reader.ReadAheadIsStale();
  const std::string now = fresh + Pattern(4000).substr(fresh.size());
  EXPECT_EQ(ReadSome(reader, kBlock), now.substr(kBlock, kBlock));
  Close(writer);
  Close(reader);
}

TEST_F(FileBuffering, ASeekOnAReaderAccountsForWhatWasReadAhead) {
  const std::string content = Pattern(4000);
  Write("file", content);
  platform::BufferedFile reader = OpenFile("file", O_RDONLY);
  EXPECT_EQ(ReadSome(reader, 100), content.substr(0, 100));
  int error = 0;
  EXPECT_EQ(reader.Seek(0, SEEK_CUR, &error), 100);
  EXPECT_EQ(reader.Seek(10, SEEK_SET, &error), 10);
  EXPECT_EQ(ReadSome(reader, 20), content.substr(10, 20));
  EXPECT_EQ(reader.Seek(-5, SEEK_END, &error), 3995);
  EXPECT_EQ(ReadSome(reader, 100), content.substr(3995));
  EXPECT_EQ(reader.Seek(0, SEEK_SET, &error), 0);
  EXPECT_EQ(ReadSome(reader, 3), content.substr(0, 3));
  Close(reader);
}

// A file moved (as the transaction moves the listing's, the backup's and
// the rewrite's) goes on with what it read ahead and what waits in it: no
// host call is made again, no byte is lost or repeated, and the one moved
// from holds nothing.
TEST_F(FileBuffering, AMovedFileGoesOnWithWhatItReadAheadAndWhatWaits) {
  const std::string content = Pattern(5000);
  Write("in", content);
  platform::BufferedFile reader = OpenFile("in", O_RDONLY);
  ASSERT_EQ(ReadSome(reader, kBlock), content.substr(0, kBlock));
  const int reads = counting_.Calls(HostCall::Read);
  platform::BufferedFile movedReader(std::move(reader));
  EXPECT_EQ(ReadSome(movedReader, kBlock), content.substr(kBlock, kBlock));
  platform::BufferedFile assignedReader;
  assignedReader = std::move(movedReader);
  EXPECT_EQ(ReadSome(assignedReader, 4000), content.substr(2 * kBlock));
  EXPECT_EQ(counting_.Calls(HostCall::Read), reads + 1) << "only the read that finds the end";
  char byte = 0;
  int error = 0;
  EXPECT_LT(reader.Read(&byte, 1, &error), 0) << "the file moved from has no descriptor and nothing read ahead";
  Close(assignedReader);

  platform::BufferedFile writer = OpenFile("out", O_WRONLY | O_CREAT);
  ASSERT_EQ(writer.Write(content.data(), 3000, &error), 3000);
  platform::BufferedFile movedWriter(std::move(writer));
  EXPECT_TRUE(writer.Settled());
  EXPECT_FALSE(movedWriter.Settled());
  ASSERT_EQ(movedWriter.Write(content.data() + 3000, 2000, &error), 2000);
  EXPECT_EQ(counting_.Calls(HostCall::Write), 0);
  Close(movedWriter);
  EXPECT_EQ(Read("out"), content);
}

// A write larger than a write-out waits whole as one (the buffer grows for
// it), and the small ones around it keep their order.
TEST_F(FileBuffering, AWriteLargerThanAWriteOutKeepsItsPlaceAmongSmallOnes) {
  const std::string content = Pattern(700 * 1024);
  platform::BufferedFile writer = OpenFile("file", O_WRONLY | O_CREAT);
  int error = 0;
  const size_t sizes[] = {512, 1000, 300 * 1024, 7, 512, 300 * 1024, 0};
  size_t at = 0;
  for (size_t size : sizes) {
    if (size == 0) size = content.size() - at;
    ASSERT_EQ(writer.Write(content.data() + at, size, &error), static_cast<ssize_t>(size)) << error;
    at += size;
  }
  Close(writer);
  EXPECT_EQ(Read("file"), content);
}

TEST_F(FileBuffering, BytesLostAtAWriteOutFailEveryLaterCallAndTheClose) {
  platform::BufferedFile writer = OpenFile("file", O_WRONLY | O_CREAT);
  int error = 0;
  ASSERT_EQ(writer.Write("abc", 3, &error), 3);
  counting_.FailNth(HostCall::Write, 1, EIO);
  EXPECT_EQ(writer.WrittenOut(), EIO);
  struct stat info;
  EXPECT_EQ(writer.Stat(&info, &error), -1);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(writer.Sync(&error), -1);
  EXPECT_EQ(counting_.Calls(HostCall::Fsync), 0) << "a call after the loss does not reach the host";
  EXPECT_EQ(writer.Close(&error), -1);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(counting_.Calls(HostCall::Close), 1) << "the descriptor is closed all the same";
}

// Writes `bytes` bytes of a pattern to `file` in 64 KB requests.
void WriteMegabytes(platform::BufferedFile& file, uint64_t bytes) {
  const std::string block = Pattern(64 * 1024);
  int error = 0;
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    ASSERT_EQ(file.Write(block.data(), block.size(), &error), static_cast<ssize_t>(block.size())) << error;
  }
}

TEST_F(FileBuffering, ABigFileStartsItsWritebackInStepsAsItIsWritten) {
  platform::BufferedFile writer = OpenFile("file", O_WRONLY | O_CREAT);
  WriteMegabytes(writer, platform::kWritebackStepBytes - 64 * 1024);
  EXPECT_EQ(counting_.Calls(HostCall::StartWriteback), 0);
  WriteMegabytes(writer, 2 * platform::kWritebackStepBytes + 64 * 1024);
  // A step is started once a step's bytes have gone to the host, not while
  // they still wait in the buffer.
  EXPECT_EQ(counting_.Calls(HostCall::StartWriteback), 2);
  int error = 0;
  EXPECT_EQ(writer.Sync(&error), 0) << error;
  Close(writer);
  struct stat info{};
  ASSERT_EQ(::stat(File("file").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(3 * platform::kWritebackStepBytes));
}

// A step that fails is answered where the caller would have met the failure
// without steps: at the next start of the writeback, the fsync, or the close.
TEST_F(FileBuffering, AFailedWritebackStepIsAnsweredByTheNextSyncOrTheClose) {
  struct Case {
    const char* name;
    int stepError;
    HostCall answeredBy;  // Close: no sync comes before it
    int answered;         // 0: nothing fails
  };
  const Case cases[] = {
      {"I/O error, then fsync", EIO, HostCall::Fsync, EIO},
      {"full disk, then the writeback's start", ENOSPC, HostCall::StartWriteback, ENOSPC},
      {"I/O error, then the close", EIO, HostCall::Close, EIO},
      {"not supported here", ENOSYS, HostCall::Fsync, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counting_.ClearFaults();
    counting_.FailNth(HostCall::StartWriteback, 1, c.stepError);
    platform::BufferedFile writer = OpenFile("file", O_WRONLY | O_CREAT | O_TRUNC);
    WriteMegabytes(writer, 3 * platform::kWritebackStepBytes);
    int error = 0;
    int answer = 0;
    if (c.answeredBy == HostCall::Fsync) answer = writer.Sync(&error);
    if (c.answeredBy == HostCall::StartWriteback) answer = writer.StartWriteback(&error);
    if (c.answeredBy != HostCall::Close) {
      EXPECT_EQ(answer, c.answered == 0 ? 0 : -1);
      if (c.answered != 0) {
        EXPECT_EQ(error, c.answered);
      }
      // Answered once: the call again goes to the host.
      EXPECT_EQ(c.answeredBy == HostCall::Fsync ? writer.Sync(&error) : writer.StartWriteback(&error), 0);
    }
    error = 0;
    const int closed = writer.Close(&error);
    EXPECT_EQ(closed, c.answeredBy == HostCall::Close ? -1 : 0);
    if (c.answeredBy == HostCall::Close) {
      EXPECT_EQ(error, c.answered);
    }
  }
}

// Where the space given to a file ends: the end of its last extent (its
// blocks of data or reserved space, not the file system's own blocks that
// map them), or -1 where the file system cannot tell.
off_t AllocatedEnd(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr unsigned kExtents = 256;
  const size_t bytes = sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent);
  std::unique_ptr<char[]> buffer(new char[bytes]());
  auto* map = reinterpret_cast<struct fiemap*>(buffer.get());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  const int mapped = ::ioctl(fd, FS_IOC_FIEMAP, map);
  ::close(fd);
  if (mapped != 0) return -1;
  off_t end = 0;
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    end = std::max(end, static_cast<off_t>(map->fm_extents[i].fe_logical + map->fm_extents[i].fe_length));
  }
  return end;
}

// A small file's space is reserved a block at a time, so nothing is left
// past its end to give back; a big one's in growing steps, given back at the end.
TEST_F(FileBuffering, ASmallFileLeavesNoReservedBlockToGiveBack) {
  struct Case {
    size_t size;
    bool cutAtTheEnd;
  };
  for (const Case c : {Case{100, false}, Case{10 * 1024 + 30, false}, Case{64 * 1024, false},
                       Case{300 * 1024 + 7, true}}) {
    SCOPED_TRACE(c.size);
    counting_.ResetCalls();
    const std::string content = Pattern(c.size);
    platform::BufferedFile writer = OpenFile("file", O_WRONLY | O_CREAT | O_TRUNC);
    int error = 0;
    for (size_t at = 0; at < content.size(); at += kBlock) {
      const size_t count = std::min<size_t>(kBlock, content.size() - at);
      ASSERT_EQ(writer.Write(content.data() + at, count, &error), static_cast<ssize_t>(count));
    }
    Close(writer);
    EXPECT_EQ(counting_.Calls(HostCall::Ftruncate), c.cutAtTheEnd ? 1 : 0);
    EXPECT_LE(counting_.FallocateCalls(), 20);
    struct stat info{};
    ASSERT_EQ(::stat(File("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(c.size));
    // Counted by extents: a file in many pieces also has blocks that map them.
    const off_t allocated = AllocatedEnd(File("file"));
    EXPECT_LE(allocated >= 0 ? allocated : static_cast<off_t>(info.st_blocks) * 512,
              (info.st_size + 4095) / 4096 * 4096);
  }
}

}  // namespace
}  // namespace dostest
