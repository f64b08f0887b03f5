#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "files/tests/files_fixture.h"

namespace filestest {
namespace {

using Writing = FilesTest;

TEST_F(Writing, LinesEndWithCarriageReturnAndLineFeedAndPassUnchanged) {
  files::OpenForOutput("out.txt", 2, false);
  files::WriteLine(2, "A");
  files::WriteLine(2, "");
  // The explicit length keeps the NUL and the byte after it; a plain literal would stop after
  // three bytes.
  files::WriteLine(2, std::string("Z\x1A\n\0\xFF", 5));
  files::CloseFile(2);
  EXPECT_EQ(Read("out.txt"), std::string("A\r\n\r\nZ\x1A\n\0\xFF\r\n", 12));
}

TEST_F(Writing, OneWriteRequestPer512Bytes) {
  files::OpenForOutput("out.txt", 2, false);
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    const std::string line = std::string(static_cast<size_t>(i % 37), 'x') + std::to_string(i);
    files::WriteLine(2, line);
    expected += line + "\r\n";
  }
  files::CloseFile(2);
  EXPECT_EQ(Read("out.txt"), expected);
  // Rounds up so that a partial last block counts: the 100 lines come to 2047 bytes, (2047 + 511)
  // / 512 gives 4 blocks, and with the cut 5 writes are expected.
  const uint64_t blocks = (expected.size() + 511) / 512;
  EXPECT_EQ(Writes(), 1 + blocks) << "the cut and one request per block";
}

TEST_F(Writing, AFileClosedWithNothingWrittenIsEmpty) {
  Write("out.txt", "old contents\r\n");
  files::OpenForOutput("out.txt", 2, false);
  files::CloseFile(2);
  EXPECT_EQ(Read("out.txt"), "");
}

TEST_F(Writing, ALongerFileIsCutToWhatWasWritten) {
  Write("out.txt", std::string(3000, 'o'));
  files::OpenForOutput("out.txt", 2, false);
  // 702 bytes with the line end, well short of the former 3000, so any leftover tail would show.
  files::WriteLine(2, std::string(700, 'n'));
  files::CloseFile(2);
  EXPECT_EQ(Read("out.txt"), std::string(700, 'n') + "\r\n");
}

// Only an error ends the program with channels open: what they were writing
// is dropped and every file keeps its former content.
TEST_F(Writing, CloseAllFilesDropsEveryRewriteUnderWay) {
  Write("one.txt", "former one\r\n");
  files::OpenForOutput("one.txt", 1, false);
  files::OpenForOutput("two.txt", 200, false);
  files::WriteLine(1, "first");
  files::WriteLine(200, "second");
  files::CloseAllFiles();
  EXPECT_EQ(Read("one.txt"), "former one\r\n");
  EXPECT_EQ(Read("two.txt"), "") << "made empty by the open, as a new file is";
  EXPECT_TRUE(TemporaryFiles().empty());
  EXPECT_EQ(RaisedBy([] { files::WriteLine(1, "x"); }), 52);
  EXPECT_EQ(RaisedBy([] { files::WriteLine(200, "x"); }), 52);
}

TEST_F(Writing, WrongChannelsRaise) {
  Write("in.txt", "in\r\n");
  files::OpenForInput("in.txt", 1, false);
  EXPECT_EQ(RaisedBy([] { files::WriteLine(1, "x"); }), 54);
  // Channel 2 is merely unopened here; all four must give 52, not the 54 of a channel open for
  // input.
  for (int16_t closed : {0, 2, 256, -1}) {
    SCOPED_TRACE(closed);
    EXPECT_EQ(RaisedBy([=] { files::WriteLine(closed, "x"); }), 52);
    EXPECT_EQ(RaisedBy([=] { files::CloseFile(closed); }), 0) << "closing a closed channel does nothing";
  }
  EXPECT_EQ(Read("in.txt"), "in\r\n");
}

// A line handed over with its line end already after it is written as
// WriteLine writes the text alone: the same bytes in the same requests,
// wherever the line meets the block's end, and the same channel checks.
TEST_F(Writing, ALineWithItsEndGoesOutAsWriteLineWritesIt) {
  struct Written {
    std::string file;
    uint64_t writes;
    bool operator==(const Written&) const = default;
  };
  const auto write = [this](size_t before, size_t length, bool withItsEnd) {
    const uint64_t writesBefore = Writes();
    files::OpenForOutput("out.txt", 2, false);
    files::WriteLine(2, std::string(before, 'b'));
    const std::string text(length, 'L');
    if (withItsEnd) {
      files::WriteLineWithItsEnd(2, text + "\r\n");
    } else {
      files::WriteLine(2, text);
    }
    files::WriteLine(2, "after");
    files::CloseFile(2);
    return Written{Read("out.txt"), Writes() - writesBefore};
  };
  // The first line leaves 510 - before bytes of room: the next line fills
  // the block exactly, ends one byte or its line end past it, or spans
  // more than a block.
  for (const size_t before : {0, 100, 508}) {
    for (const size_t length : {0, 1, 2, 408, 409, 410, 411, 511, 512, 1100}) {
      SCOPED_TRACE(std::to_string(before) + " bytes before, " + std::to_string(length) + " in the line");
      EXPECT_EQ(write(before, length, true), write(before, length, false));
    }
  }
  Write("in.txt", "in\r\n");
  files::OpenForInput("in.txt", 1, false);
  EXPECT_EQ(RaisedBy([] { files::WriteLineWithItsEnd(1, "x\r\n"); }), 54);
  EXPECT_EQ(RaisedBy([] { files::WriteLineWithItsEnd(3, "x\r\n"); }), 52);
}

TEST_F(Writing, AClosedChannelCanBeOpenedAgain) {
  files::OpenForOutput("out.txt", 2, false);
  files::WriteLine(2, "one");
  files::CloseFile(2);
  // Reopens for input, so nothing of the earlier output direction may linger on the channel.
  files::OpenForInput("out.txt", 2, false);
  EXPECT_EQ(files::ReadLine(2), "one");
}

}  // namespace
}  // namespace filestest
