/*
 * Checks which opens are refused and with which number, and which file a name denotes when it is
 * accepted. Names pass through case folding, drives, dots and links, so several tests open one
 * file under many spellings and compare the contents afterwards. Output goes to a temporary file
 * until CloseFile, and that is why a refused or unfinished open must leave the former contents
 * readable. The channels are shared by the calls of a test, so loops close theirs before the next
 * pass.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "files/tests/files_fixture.h"
#include "tests/support/scoped_host.h"

namespace filestest {
namespace {

using Opens = FilesTest;

// An absolute path of `length` bytes made of 200-byte components.
std::string LongPath(size_t length) {
  // Each turn adds 201 bytes. For 4096, 21 turns give 4221 bytes, which are then cut to length. No
  // part exceeds 255 bytes, so only the total can be refused.
  std::string path;
  while (path.size() < length) path += "/" + std::string(200, 'p');
  return path.substr(0, length);
}

// Some rows fix the order of the checks: an empty name gives 52 even with channel -1, which alone
// gives 5. "C:present:txt" loses its drive first, and the colon left over is refused. "D:X" is
// relative, so it needs the current directory of a drive that does not exist.
TEST_F(Opens, RefusalsRaiseTheirNumbersAndLeaveNoChannel) {
  Write("present.txt", "x");
  ASSERT_EQ(::mkdir(File("folder").c_str(), 0755), 0);
  const struct {
    const char* title;
    std::string name;
    int16_t channel;
    int16_t input;
    int16_t output;
  } cases[] = {
      {"empty name", "", 1, 52, 52},
      {"empty name before channel -1", "", -1, 52, 52},
      {"channel 0", "present.txt", 0, 52, 52},
      {"channel 256", "present.txt", 256, 52, 52},
      {"channel -2", "present.txt", -2, 52, 52},
      {"channel -1", "present.txt", -1, 5, 5},
      {"missing file", "missing.txt", 1, 53, 0},
      {"missing directory", "nowhere/file.txt", 1, 76, 76},
      {"wildcard star", "pres*.txt", 1, 64, 64},
      {"wildcard question mark", "folder/present.tx?", 1, 64, 64},
      {"control byte", "pre\x07sent.txt", 1, 64, 64},
      {"second colon", "C:present:txt", 1, 64, 64},
      {"above the root", "/../present.txt", 1, 64, 64},
      {"component over 255 bytes", std::string(256, 'n'), 1, 64, 64},
      {"path over 4095 bytes", LongPath(4096), 1, 64, 64},
      {"directory", "folder", 1, 75, 75},
      {"unknown drive, relative", "D:X", 1, 68, 68},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    EXPECT_EQ(RaisedBy([&] { files::OpenForInput(test.name, test.channel, false); }), test.input);
    // An open that succeeds, such as the output open of the missing file, must not hold channel 1
    // into the next row.
    files::CloseAllFiles();
    EXPECT_EQ(RaisedBy([&] { files::OpenForOutput(test.name, test.channel, false); }), test.output);
    files::CloseAllFiles();
    EXPECT_EQ(RaisedBy([] { files::AtEndOfFile(1); }), 52) << "no channel left behind";
  }
  // The refused output opens, some of them naming this very file, have not emptied it.
  EXPECT_EQ(Read("present.txt"), "x");
  EXPECT_TRUE(Exists("missing.txt")) << "OpenForOutput creates a missing file";
}

// Replacing a file by a rename asks only for rights on its directory, so the file's own mode has
// to be respected separately.
TEST_F(Opens, ReadOnlyFileCanBeReadButNotOpenedForOutput) {
  Write("locked.txt", "keep\r\n");
  ASSERT_EQ(::chmod(File("locked.txt").c_str(), 0444), 0);
  EXPECT_EQ(RaisedBy([] { files::OpenForOutput("locked.txt", 2, true); }), 75);
  files::OpenForInput("locked.txt", 1, true);
  EXPECT_EQ(files::ReadLine(1), "keep");
  EXPECT_EQ(Read("locked.txt"), "keep\r\n");
}

// The channel number alone decides: b.txt is not open anywhere, yet neither open may take channel
// 7 from a.txt.
TEST_F(Opens, AChannelInUseRaises55) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  files::OpenForInput("a.txt", 7, false);
  EXPECT_EQ(RaisedBy([] { files::OpenForInput("b.txt", 7, false); }), 55);
  EXPECT_EQ(RaisedBy([] { files::OpenForOutput("b.txt", 7, false); }), 55);
  EXPECT_EQ(Read("b.txt"), "b");
}

TEST_F(Opens, OutputToAFileOpenOnAnotherChannelRaises55) {
  Write("LIST.TXT", "list\r\n");
  ASSERT_EQ(::link(File("LIST.TXT").c_str(), File("hard.txt").c_str()), 0);
  ASSERT_EQ(::symlink(File("LIST.TXT").c_str(), File("soft.txt").c_str()), 0);
  ASSERT_EQ(::mkdir(File("sub").c_str(), 0755), 0);
  files::OpenForInput("LIST.TXT", 3, false);
  // The spellings differ by case, dots, links and a full path. ResolveName does not follow links,
  // so hard.txt and soft.txt can only be recognised by the identity of the file.
  const std::string names[] = {"LIST.TXT", "list.txt", "List.Txt", "./sub/../LIST.TXT",
                               "hard.txt", "soft.txt", DirPath() + "/list.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RaisedBy([&] { files::OpenForOutput(name, 2, false); }), 55);
  }
  EXPECT_EQ(Read("LIST.TXT"), "list\r\n");
  EXPECT_EQ(files::ReadLine(3), "list");
}

// An existing file is told apart by its identity: a case variant resolves to
// the same path but is another file. A name with no file behind it can only
// be compared by its resolved path.
TEST_F(Opens, AlreadyOpenIsDecidedByIdentityWhenTheFileExists) {
  Write("list", "items\r\n");
  Write("LIST", "other\r\n");
  files::OpenForInput("list", 3, false);
  // Both names resolve to the same upper-cased path, so a comparison of paths would wrongly raise
  // 55 here.
  files::OpenForOutput("LIST", 2, false);
  files::WriteLine(2, "rewritten");
  files::CloseFile(2);
  EXPECT_EQ(Read("LIST"), "rewritten\r\n");
  EXPECT_EQ(Read("list"), "items\r\n");

  // The file open on channel 3 goes away: its name now denotes no file.
  ASSERT_EQ(::unlink(File("list").c_str()), 0);
  ASSERT_EQ(::unlink(File("LIST").c_str()), 0);
  // No file matches "List" in any case now, so the resolved path is compared and equals that of
  // channel 3.
  EXPECT_EQ(RaisedBy([] { files::OpenForOutput("List", 2, false); }), 55);
  EXPECT_FALSE(Exists("List"));
  // An unlinked file stays readable through a handle that is already open.
  EXPECT_EQ(files::ReadLine(3), "items");
}

// The rewrite stays in its temporary file until the close, so both readers, one under another
// case, get the former contents.
TEST_F(Opens, InputOfAFileOpenForOutputElsewhereIsAllowed) {
  Write("same.txt", "old\r\n");
  files::OpenForOutput("same.txt", 2, true);
  files::OpenForInput("same.txt", 1, true);
  EXPECT_EQ(files::ReadLine(1), "old");
  files::OpenForInput("SAME.TXT", 4, true);
  EXPECT_EQ(files::ReadLine(4), "old");
}

TEST_F(Opens, SharedAccessNeedsVersion3) {
  Write("a.txt", "a");
  // With DOS 2.10 the last argument decides: true asks for shared access and is refused, false
  // still opens.
  platform::CurrentHost().dos.version = {2, 10};
  EXPECT_EQ(RaisedBy([] { files::OpenForInput("a.txt", 1, true); }), 73);
  EXPECT_EQ(RaisedBy([] { files::OpenForOutput("a.txt", 2, true); }), 73);
  // 73 comes before the name is looked at.
  EXPECT_EQ(RaisedBy([] { files::OpenForInput("", 1, true); }), 73);
  files::OpenForInput("a.txt", 1, false);
  EXPECT_EQ(files::ReadLine(1), "a");
}

TEST_F(Opens, NamesAreFoundWhateverTheirCase) {
  Write("Dir20.Txt", "mixed\r\n");
  for (const char* name : {"DIR20.TXT", "dir20.txt", "dIR20.tXT", "Dir20.Txt"}) {
    SCOPED_TRACE(name);
    files::OpenForInput(name, 1, false);
    EXPECT_EQ(files::ReadLine(1), "mixed");
    files::CloseFile(1);
  }
  // An output open must find the existing file under its other spelling too, or the rewrite would
  // land in a second file beside it.
  files::OpenForOutput("DIR20.TXT", 2, false);
  files::WriteLine(2, "rewritten");
  files::CloseFile(2);
  EXPECT_EQ(Read("Dir20.Txt"), "rewritten\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(DirPath()), {}), 1) << "no second file made";
}

// With both spellings present, a search that ignores case could take either one; the exact name
// has to be tried first.
TEST_F(Opens, AnExactCaseMatchWins) {
  Write("DIR20", "upper\r\n");
  Write("dir20", "lower\r\n");
  files::OpenForInput("dir20", 1, false);
  EXPECT_EQ(files::ReadLine(1), "lower");
  files::OpenForInput("DIR20", 2, false);
  EXPECT_EQ(files::ReadLine(2), "upper");
}

TEST_F(Opens, NamesNeedNotBe8Dot3) {
  // This name has 208 bytes. The one of 255 bytes in the list is the longest part ResolveName lets
  // through.
  const std::string longName = std::string(200, 'L') + ".listing";
  for (const std::string& name : {std::string("DIR20.TXT.BAK"), std::string(".hidden"), longName,
                                  std::string("a+b;c=[d],e"), std::string(255, 'm')}) {
    SCOPED_TRACE(name);
    files::OpenForOutput(name, 2, false);
    files::WriteLine(2, "line");
    files::CloseFile(2);
    files::OpenForInput(name, 1, false);
    EXPECT_EQ(files::ReadLine(1), "line");
    files::CloseFile(1);
    EXPECT_EQ(Read(name), "line\r\n");
  }
}

// "C:abs.txt" has no separator after the colon and so starts from the drive's current directory.
// The other two are absolute, one with a lower-case drive and one mixing both separators.
TEST_F(Opens, NamesWithADriveAndAbsolutePaths) {
  Write("abs.txt", "abs\r\n");
  for (const std::string& name : {std::string("C:abs.txt"), "c:" + DirPath() + "/abs.txt", DirPath() + "\\abs.txt"}) {
    SCOPED_TRACE(name);
    files::OpenForInput(name, 1, false);
    EXPECT_EQ(files::ReadLine(1), "abs");
    files::CloseFile(1);
  }
  // A full name on an unknown drive gets as far as the system, which does
  // not know the drive.
  EXPECT_EQ(RaisedBy([] { files::OpenForInput("D:\\abs.txt", 1, false); }), 53);
  // "D:X" raises 68 because a relative name needs the drive's current directory. An absolute one
  // skips that lookup, so the failure is that of the open, 53, or of the create, 67.
  EXPECT_EQ(RaisedBy([] { files::OpenForOutput("D:\\abs.txt", 1, false); }), 67);
}

}  // namespace
}  // namespace filestest
