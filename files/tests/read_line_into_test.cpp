// ReadLineInto reads the same lines as ReadLine, into a text the caller
// keeps from line to line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/tests/files_fixture.h"

namespace filestest {
namespace {

using Texts = std::vector<std::string>;

class ReadLineInto : public FilesTest {
 protected:
  void OpenWith(const std::string& bytes) {
    Write("input.txt", bytes);
    files::OpenForInput("input.txt", 1, false);
  }
  Texts WithReadLine(const std::string& bytes) {
    OpenWith(bytes);
    Texts lines;
    while (files::AtEndOfFile(1) == 0) lines.push_back(files::ReadLine(1));
    files::CloseFile(1);
    return lines;
  }
  // One text for every line, holding a longer line's bytes at the start.
  Texts WithReadLineInto(const std::string& bytes) {
    OpenWith(bytes);
    Texts lines;
    std::string line(600, '#');
    while (files::AtEndOfFile(1) == 0) {
      files::ReadLineInto(1, line);
      lines.push_back(line);
    }
    files::CloseFile(1);
    return lines;
  }
};

std::string Nul() { return std::string(1, '\0'); }

TEST_F(ReadLineInto, GivesTheLinesReadLineGives) {
  const std::string block(510, 'b');
  const std::string texts[] = {
      "A\r\nB\r\n", "A\rB\r\n", "A\r", "\r\r", "A\nB\nC\r\n", "A\n\rB\r\n", "A\n\r\rB", "A\n\r\nB\r\n",
      "\r\n\r\nA", "A" + Nul() + "B\r\n" + Nul(), Nul() + "A\r\n", "A\r\nB\x1A" "C\r\nD\r\n", "A\r\n\x1A",
      "\x1A" "A\r\n", "A\r\nB", "", "\t\xFF\x01 x \r\n",
      // Line ends and the bytes that end a run on both sides of the first block's end.
      block + "\r\nxy\r\n", block + "x\r\nyz", block + "xy\r\n", block + "\nxyz\r\n", block + "x" + Nul() + "yz",
      std::string(5000, 'q') + "\r\nnext", std::string(32766, 'x') + "\r\nNEXT\r\n",
  };
  for (const std::string& bytes : texts) {
    SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 40)));
    EXPECT_EQ(WithReadLineInto(bytes), WithReadLine(bytes));
  }
}

TEST_F(ReadLineInto, NoLineLeft62LeavesTheTextAlone) {
  OpenWith("A\r\n");
  std::string line = "before";
  files::ReadLineInto(1, line);
  EXPECT_EQ(line, "A");
  EXPECT_EQ(RaisedBy([&] { files::ReadLineInto(1, line); }), 62);
  EXPECT_EQ(line, "A");
}

TEST_F(ReadLineInto, RaisesWhatReadLineRaises) {
  OpenWith(std::string(32767, 'x') + "\r\nNEXT\r\n");
  std::string line;
  EXPECT_EQ(RaisedBy([&] { files::ReadLineInto(1, line); }), 5);
  files::CloseFile(1);
  std::string unused;
  EXPECT_EQ(RaisedBy([&] { files::ReadLineInto(9, unused); }), 52);
  Write("out.txt", "");
  files::OpenForOutput("out.txt", 2, false);
  EXPECT_EQ(RaisedBy([&] { files::ReadLineInto(2, unused); }), RaisedBy([] { files::ReadLine(2); }));
}

}  // namespace
}  // namespace filestest
