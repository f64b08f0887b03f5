/*
 * Checks how the bytes of an input channel become lines and items, and when the end of data is
 * reported. The table tests write each case to input.txt, open it as channel 1, read until
 * AtEndOfFile says stop, compare the texts and close the channel for the next case. Other tests
 * pin down the length limits, the 512-byte blocks with their read requests, and the errors for
 * unsuitable channels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/tests/files_fixture.h"
#include "tests/support/scoped_host.h"

namespace filestest {
namespace {

using Texts = std::vector<std::string>;

// The bytes are a std::string so that a case can hold NULs; the expected texts come without their
// line ends or separators.
struct ReadCase {
  const char* title;
  std::string bytes;
  Texts expected;
};

class TextReading : public FilesTest {
 protected:
  // Leaves channel 1 open: a test that calls this in a loop closes the channel before the next
  // round.
  void OpenWith(std::string_view bytes) {
    Write("input.txt", bytes);
    files::OpenForInput("input.txt", 1, false);
  }
  // Reads the whole channel the way the program does: asking AtEndOfFile first.
  template <typename Reader>
  Texts ReadAll(Reader reader) {
    // AtEndOfFile puts back the byte it looks at, so the reader still gets it. Data ending in
    // blanks alone does not suit this loop with ReadItem: AtEndOfFile gives 0 there, and the
    // reader then raises 62.
    Texts texts;
    while (files::AtEndOfFile(1) == 0) texts.push_back(reader(1));
    return texts;
  }
};

// Ctrl-Z is a string of its own because a hex escape takes in every hex digit after it: "\x1AB"
// would be read as one escape, not as Ctrl-Z and a B.
const std::string kCR = "\r", kLF = "\n", kCtrlZ = "\x1A";
// Built by count, since a string made from the literal "\0" would be empty.
std::string Nul() { return std::string(1, '\0'); }

TEST_F(TextReading, ReadLineSplitsAtCarriageReturnsAndLoneLineFeeds) {
  // In "A\n\rB" the line feed ends "A" and the carriage return at once ends an empty line, as only
  // a line feed after a carriage return joins it. A NUL adds nothing to a line but still counts as
  // data, so the one after the last line end gives a final empty line.
  const ReadCase cases[] = {
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"CR alone", "A\rB\r\n", {"A", "B"}},
      {"CR at the very end", "A\r", {"A"}},
      {"two CRs", "\r\r", {"", ""}},
      {"LF alone (Unix)", "A\nB\nC\n", {"A", "B", "C"}},
      {"LF alone, last line without an end", "A\nB", {"A", "B"}},
      {"mixed line ends", "A\r\nB\nC\rD\r\n", {"A", "B", "C", "D"}},
      {"empty Unix lines", "\n\nA\n", {"", "", "A"}},
      {"LF then CR: two line ends", "A\n\rB\r\n", {"A", "", "B"}},
      {"LF CR CR: three line ends", "A\n\r\rB", {"A", "", "", "B"}},
      {"LF then CR LF: two line ends", "A\n\r\nB\r\n", {"A", "", "B"}},
      {"empty lines", "\r\n\r\nA", {"", "", "A"}},
      {"NUL vanishes", "A" + Nul() + "B\r\n" + Nul(), {"AB", ""}},
      {"Ctrl-Z mid-file", "A\r\nB" + kCtrlZ + "C\r\nD\r\n", {"A", "B"}},
      {"Ctrl-Z at the end", "A\r\n" + kCtrlZ, {"A"}},
      {"Ctrl-Z first", kCtrlZ + "A\r\n", {}},
      {"last line without an end", "A\r\nB", {"A", "B"}},
      {"empty file", "", {}},
      {"other bytes pass unchanged", "\t\xFF\x01 x \r\n", {"\t\xFF\x01 x "}},
  };
  for (const ReadCase& test : cases) {
    SCOPED_TRACE(test.title);
    OpenWith(test.bytes);
    EXPECT_EQ(ReadAll(files::ReadLine), test.expected);
    EXPECT_EQ(files::AtEndOfFile(1), -1);
    EXPECT_EQ(RaisedBy([] { files::ReadLine(1); }), 62);
    files::CloseFile(1);
  }
}

TEST_F(TextReading, ReadItemSplitsAtCommasAndLineEnds) {
  // Blanks before an item are skipped and blanks after it trimmed, but a tab is dropped only in
  // front. After a closing quote, blanks and one comma or line end are taken too; another byte,
  // like the B in "A"B, is put back and opens the next item. In "A,\r\n" the comma ends "A", and
  // the line end then ends an empty item.
  const ReadCase cases[] = {
      {"blanks around items", " DIR1 , DIR2\r\n", {"DIR1", "DIR2"}},
      {"commas", "A,B,C", {"A", "B", "C"}},
      {"blanks inside stay", "A B , C", {"A B", "C"}},
      {"leading tab dropped, trailing tab kept", "\tA\t,B", {"A\t", "B"}},
      {"quoted item keeps commas", "\"A,B\"\r\n", {"A,B"}},
      {"quoted item keeps blanks", "\" A \" , C", {" A ", "C"}},
      {"quoted item keeps line ends", "\"A\r\nB\"", {"A\r\nB"}},
      {"quoted item ended by end of data", "\"AB", {"AB"}},
      {"byte after closing quote starts next item", "\"A\"B", {"A", "B"}},
      {"NUL dropped in a quoted item", "\"A" + Nul() + "B\"", {"AB"}},
      {"line feeds end items (ls > list)", "A\nB\nC\n", {"A", "B", "C"}},
      {"LF then CR: an empty item between", "A\n\rB\r\nC", {"A", "", "B", "C"}},
      {"LF after a closing quote ends the item", "\"A B\"\nC\n", {"A B", "C"}},
      {"quoted item keeps a lone LF", "\"A\nB\"\n", {"A\nB"}},
      {"empty and blank lines", "\r\n   \r\nA", {"", "", "A"}},
      {"comma before the line end", "A,\r\n", {"A", ""}},
      {"NUL dropped", "A" + Nul() + "B", {"AB"}},
      {"Ctrl-Z ends the data", "A" + kCtrlZ + "B", {"A"}},
  };
  for (const ReadCase& test : cases) {
    SCOPED_TRACE(test.title);
    OpenWith(test.bytes);
    EXPECT_EQ(ReadAll(files::ReadItem), test.expected);
    EXPECT_EQ(RaisedBy([] { files::ReadItem(1); }), 62);
    files::CloseFile(1);
  }
}

TEST_F(TextReading, BlanksOnlyAfterTheLastLineEndAreNoItem) {
  // AtEndOfFile sees the first blank and answers 0, but ReadItem skips all three blanks, meets the
  // end and raises 62. The blanks are then used up, so the next answer is -1.
  OpenWith("A\r\n   ");
  EXPECT_EQ(files::ReadItem(1), "A");
  EXPECT_EQ(files::AtEndOfFile(1), 0);
  EXPECT_EQ(RaisedBy([] { files::ReadItem(1); }), 62);
  EXPECT_EQ(files::AtEndOfFile(1), -1);
}

TEST_F(TextReading, TheEndOfDataStaysForGood) {
  OpenWith("A\r\n" + kCtrlZ + "B\r\n");
  EXPECT_EQ(files::ReadLine(1), "A");
  // Repeated so that a read stepping past the Ctrl-Z would show up by reaching the B behind it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(files::AtEndOfFile(1), -1);
    EXPECT_EQ(RaisedBy([] { files::ReadLine(1); }), 62);
    EXPECT_EQ(RaisedBy([] { files::ReadItem(1); }), 62);
  }
}

TEST_F(TextReading, LinesUpTo32766BytesAreRead) {
  for (size_t length : {32766u, 32767u, 40000u}) {
    SCOPED_TRACE(length);
    OpenWith(std::string(length, 'x') + "\r\nNEXT\r\n");
    if (length <= 32766) {
      EXPECT_EQ(files::ReadLine(1).size(), length);
      EXPECT_EQ(files::ReadLine(1), "NEXT");
    } else {
      // The byte past the limit raises 5 in the middle of the line, so the rest is still unread
      // and "NEXT" cannot be expected here.
      EXPECT_EQ(RaisedBy([] { files::ReadLine(1); }), 5);
    }
    files::CloseFile(1);
  }
}

TEST_F(TextReading, ItemsUpTo32766BytesAreRead) {
  // The comma does not count towards the first item's length, and the count starts anew for the
  // second, which is one byte too long.
  OpenWith(std::string(32766, 'x') + "," + std::string(32767, 'y'));
  EXPECT_EQ(files::ReadItem(1).size(), 32766u);
  EXPECT_EQ(RaisedBy([] { files::ReadItem(1); }), 5);
}

TEST_F(TextReading, LinesCrossBlockBoundaries) {
  // With 511 bytes before it, the carriage return is byte 512, the last of its block. The reader
  // must fetch the next block to learn whether a line feed follows, and must put a B found there
  // back for the next line.
  const ReadCase cases[] = {
      {"511-byte file", std::string(509, 'a') + "\r\n", {std::string(509, 'a')}},
      {"512-byte file", std::string(510, 'a') + "\r\n", {std::string(510, 'a')}},
      {"513-byte file", std::string(511, 'a') + "\r\n", {std::string(511, 'a')}},
      {"CR last in a block, LF first in the next", std::string(511, 'a') + "\r\nB", {std::string(511, 'a'), "B"}},
      {"CR last in a block, no LF", std::string(511, 'a') + "\rB", {std::string(511, 'a'), "B"}},
      {"line over three blocks", std::string(1100, 'c') + "\r\nD", {std::string(1100, 'c'), "D"}},
  };
  for (const ReadCase& test : cases) {
    SCOPED_TRACE(test.title);
    OpenWith(test.bytes);
    EXPECT_EQ(ReadAll(files::ReadLine), test.expected);
    files::CloseFile(1);
  }
}

TEST_F(TextReading, OneReadRequestPer512Bytes) {
  // A full last block costs one more read that finds the end; a Ctrl-Z does not.
  const struct {
    std::string bytes;
    uint64_t reads;
  } cases[] = {
      {"", 1},
      {std::string(511, 'a'), 2},
      {std::string(512, 'a'), 2},
      {std::string(513, 'a'), 3},
      {std::string(1024, 'a'), 3},
      {std::string(511, 'a') + kCtrlZ, 1},
      {std::string(100, 'a') + kCtrlZ + std::string(2000, 'b'), 1},
  };
  // For 513 bytes the three reads are one for the full block, one for the last byte and one that
  // finds nothing more. A Ctrl-Z in the first block ends the data there, so the 2000 bytes behind
  // it cost no further read.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.bytes.size());
    OpenWith(test.bytes);
    // Reset after the open, so that only the requests made while reading are counted.
    testsupport::ResetRequestCounts();
    ReadAll(files::ReadLine);
    EXPECT_EQ(Reads(), test.reads);
    files::CloseFile(1);
  }
}

TEST_F(TextReading, AtEndOfFileReadsNothingAway) {
  OpenWith("AB\r\nC");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(files::AtEndOfFile(1), 0);
  EXPECT_EQ(files::ReadLine(1), "AB");
  EXPECT_EQ(files::AtEndOfFile(1), 0);
  // ReadItem goes on where ReadLine stopped, since both use the channel's one reading position.
  EXPECT_EQ(files::ReadItem(1), "C");
  EXPECT_EQ(files::AtEndOfFile(1), -1);
}

TEST_F(TextReading, WrongChannelsRaise) {
  Write("out.txt", "");
  files::OpenForOutput("out.txt", 2, false);
  // On an output channel AtEndOfFile raises 54, while the two readers report 62 as if the input
  // had run out.
  EXPECT_EQ(RaisedBy([] { files::AtEndOfFile(2); }), 54);
  EXPECT_EQ(RaisedBy([] { files::ReadLine(2); }), 62);
  EXPECT_EQ(RaisedBy([] { files::ReadItem(2); }), 62);
  // The channel is looked up before its direction is checked, so a number with no open channel
  // raises 52 from all three functions. Channel 1 is among them because this test opens only
  // channel 2.
  for (int16_t closed : {0, 1, 255, 256, -1}) {
    SCOPED_TRACE(closed);
    EXPECT_EQ(RaisedBy([=] { files::AtEndOfFile(closed); }), 52);
    EXPECT_EQ(RaisedBy([=] { files::ReadLine(closed); }), 52);
    EXPECT_EQ(RaisedBy([=] { files::ReadItem(closed); }), 52);
  }
}

}  // namespace
}  // namespace filestest
