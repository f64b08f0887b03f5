// Names that try to reach the terminal: escape sequences and control bytes in
// a file name. The channel opens refuse them with 64 before anything is asked
// of the system; the duplicator takes names whole and copies such a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "files/channels.h"
#include "files/duplicate.h"
#include "files/tests/files_fixture.h"
#include "platform/dos/dos.h"
#include "tests/support/scoped_host.h"

namespace {

using filestest::FilesTest;
using filestest::RaisedBy;

struct HostileName {
  const char* what;
  std::string name;
};

std::vector<HostileName> HostileNames() {
  return {
      {"clear screen sequence", std::string("A\x1b[2JB")},
      {"bell", std::string("A\aB")},
      {"cursor move and colour", std::string("\x1b[1;1H\x1b[31mX")},
      {"terminal title (OSC)", std::string("\x1b]0;owned\a")},
      {"carriage return", std::string("A\rB")},
      {"line feed", std::string("A\nB")},
      {"backspace", std::string("AB\b\b")},
      {"tab", std::string("A\tB")},
      {"escape in a directory part", std::string("DIR\x1b[2J/LIST")},
  };
}

class HostileNamesTest : public FilesTest {};

TEST_F(HostileNamesTest, ChannelOpensRefuseThemWith64AndLeaveTheFileAlone) {
  for (const HostileName& hostile : HostileNames()) {
    SCOPED_TRACE(hostile.what);
    const bool inDirectory = hostile.name.find('/') != std::string::npos;
    if (inDirectory) {
      ASSERT_EQ(::mkdir(File(hostile.name.substr(0, hostile.name.find('/'))).c_str(), 0755), 0);
    }
    Write(hostile.name, "kept\r\n");
    testsupport::ResetRequestCounts();

    EXPECT_EQ(RaisedBy([&] { files::OpenForInput(hostile.name, 1, true); }), 64);
    EXPECT_EQ(RaisedBy([&] { files::OpenForOutput(hostile.name, 2, true); }), 64);
    EXPECT_EQ(RaisedBy([&] { files::OpenForInput(hostile.name, 3, false); }), 64);

    // Refused before any request: nothing opened, created or cut.
    EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Open), 0u);
    EXPECT_EQ(testsupport::RequestCount(testsupport::Request::Create), 0u);
    EXPECT_EQ(Read(hostile.name), "kept\r\n");
    // No channel is left behind: the numbers are free for a good name.
    Write("GOOD", "x");
    EXPECT_EQ(RaisedBy([] { files::OpenForInput("GOOD", 1, true); }), 0);
    files::CloseAllFiles();
  }
}

TEST_F(HostileNamesTest, OutputOpenOfAMissingHostileNameCreatesNothing) {
  for (const HostileName& hostile : HostileNames()) {
    SCOPED_TRACE(hostile.what);
    EXPECT_EQ(RaisedBy([&] { files::OpenForOutput(hostile.name, 2, true); }), 64);
    EXPECT_FALSE(Exists(hostile.name));
  }
}

// The duplicator uses names whole, as the host takes them: a listing whose
// name holds an escape sequence is copied to its backup like any other.
TEST_F(HostileNamesTest, DuplicateFileCopiesAFileWithSuchAName) {
  const std::string name = "A\x1b[2JB";
  Write(name, "line\r\n");
  EXPECT_EQ(files::DuplicateFile(name, name + ".BAK"), 0);
  EXPECT_EQ(Read(name + ".BAK"), "line\r\n");
  EXPECT_EQ(Read(name), "line\r\n");
}

}  // namespace
