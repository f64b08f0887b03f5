// ReadLine takes runs of plain bytes many at a time: the bytes that matter
// (carriage return, line feed, NUL, Ctrl-Z) must be found wherever they
// stand in a run and in a block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/tests/files_fixture.h"

namespace filestest {
namespace {

using Texts = std::vector<std::string>;

class LineScan : public FilesTest {
 protected:
  Texts LinesOf(const std::string& bytes) {
    Write("input.txt", bytes);
    files::OpenForInput("input.txt", 1, false);
    Texts lines;
    while (files::AtEndOfFile(1) == 0) lines.push_back(files::ReadLine(1));
    files::CloseFile(1);
    return lines;
  }
};

TEST_F(LineScan, EveryLineByteIsSeenAtEveryPlace) {
  // Places in the first 16-byte steps, and around the end of the first block.
  std::vector<size_t> places;
  for (size_t place = 0; place <= 40; ++place) places.push_back(place);
  for (size_t place = 495; place <= 530; ++place) places.push_back(place);
  for (size_t place : places) {
    const std::string before = std::string(place, 'a');
    struct Case {
      const char* name;
      std::string byte;
      Texts expected;
    };
    const Case cases[] = {
        {"carriage return", "\r", {before, "bc"}},
        {"line feed", "\n", {before, "bc"}},
        {"NUL", std::string(1, '\0'), {before + "bc"}},
        {"Ctrl-Z", "\x1A", place == 0 ? Texts{} : Texts{before}},
    };
    for (const Case& testCase : cases) {
      SCOPED_TRACE(std::string(testCase.name) + " after " + std::to_string(place) + " bytes");
      EXPECT_EQ(LinesOf(before + testCase.byte + "bc\r\n"), testCase.expected);
    }
  }
}

TEST_F(LineScan, ALongLineWithoutLineBytesIsReadWhole) {
  const std::string line = std::string(5000, 'q') + "end";
  EXPECT_EQ(LinesOf(line + "\r\nnext"), (Texts{line, "next"}));
}

}  // namespace
}  // namespace filestest
