/*
 * Checks ResolveName against tables of names. Accepted names must come back as full upper-cased
 * paths with a drive and backslashes, and refused ones must raise the listed error number.
 * Relative names are resolved against the test's working directory, so their expected paths are
 * built from Here() at run time.
 */
#include "files/name_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "files/tests/files_fixture.h"

namespace filestest {
namespace {

class NameResolution : public FilesTest {
 protected:
  // The working directory in its resolved spelling, "C:\TMP\DRAVELT-TEST-...".
  std::string Here() const {
    std::string here = "C:" + DirPath();
    std::replace(here.begin(), here.end(), '/', '\\');
    // The parameter is unsigned because toupper is undefined for the negative values a plain char
    // can hold.
    std::transform(here.begin(), here.end(), here.begin(), [](unsigned char c) { return std::toupper(c); });
    return here;
  }
};

TEST_F(NameResolution, GivesTheFullUpperCasedPath) {
  // In the third case both kinds of slash separate parts, "." drops out and ".." takes "Deeper"
  // away, which leaves \SUB\X.Y. Bytes above 0x7F keep their value.
  const struct {
    std::string name;
    std::string resolved;
  } cases[] = {
      {"dir20", Here() + "\\DIR20"},
      {"C:dir20.txt.bak", Here() + "\\DIR20.TXT.BAK"},
      {"sub\\.\\Deeper/../x.Y", Here() + "\\SUB\\X.Y"},
      {"..", Here().substr(0, Here().rfind('\\'))},
      {"/a/b", "C:\\A\\B"},
      {"c:\\a\\\\b\\", "C:\\A\\B"},
      {"\\", "C:\\"},
      {"/a/..", "C:\\"},
      {"D:\\x", "D:\\X"},
      {".hidden", Here() + "\\.HIDDEN"},
      {"a+b;c=[d],e|f", Here() + "\\A+B;C=[D],E|F"},
      {"d*r/file", Here() + "\\D*R\\FILE"},
      {"\xE4\xF6.txt", Here() + "\\\xE4\xF6.TXT"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(files::ResolveName(test.name), test.resolved);
  }
}

TEST_F(NameResolution, RefusesNamesTheHostCannotTake) {
  // The explicit length 3 carries the NUL into the name; without it the string would end at "a",
  // an acceptable name.
  const struct {
    std::string name;
    int16_t number;
  } cases[] = {
      {"", 52},
      {"*.txt", 64},
      {"sub/a?", 64},
      {"sub/a*/", 64},
      {"A*\\.", 64},             // the wildcard part is what the name denotes
      {"A*\\B\\..", 64},
      {"a\x1F", 64},
      {std::string("a\0b", 3), 64},
      {"C:a:b", 64},
      {"/..", 64},
      {"/a/../../b", 64},
      {std::string(256, 'c'), 64},
      {"D:x", 68},
      {"1:x", 68},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(RaisedBy([&] { files::ResolveName(test.name); }), test.number);
  }
}

TEST_F(NameResolution, PathsUpTo4095BytesAreAccepted) {
  // Each pass adds 255 bytes, so the cut to 4095 leaves 16 whole parts and a 15-byte rest. No part
  // is too long by itself, and the added "q" breaks only the limit on the whole path.
  std::string path;
  while (path.size() < 4095) path += "/" + std::string(254, 'p');
  path.resize(4095);
  EXPECT_EQ(files::ResolveName(path).size(), 4097u);  // with "C:" in front
  EXPECT_EQ(RaisedBy([&] { files::ResolveName(path + "q"); }), 64);
  // The 256 is one backslash and the longest single part, 255 bytes.
  EXPECT_EQ(files::ResolveName(std::string(255, 'c')).size(), Here().size() + 256);
}

}  // namespace
}  // namespace filestest
