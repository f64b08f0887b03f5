// The listing a single argument names (the file spelled exactly as typed,
// else the upper-cased name's lookup), and names no channel could open,
// refused before anything is made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cleanup/tests/program_run.h"
#include "tests/support/tree_snapshot.h"

namespace cleanuptest {
namespace {

using Names = std::vector<std::string>;

constexpr const char* kListing = "keep\r\nFILE Uploaded by: X\r\n";
constexpr const char* kCleaned = "keep\r\n";

using ListingNames = ProgramRun;

TEST_F(ListingNames, ASingleArgumentNamesTheFileSpelledExactlySoWhenThereIsOne) {
  const struct {
    Names onDisk;
    std::string argument;
    std::string cleaned;  // the one file cleaned; the others keep their bytes
    std::string backup;
    std::string shown;    // after "Backing up "
  } cases[] = {
      {{"dir20", "DIR20"}, "dir20", "dir20", "dir20.BAK", "DIR20"},
      {{"dir20", "DIR20"}, "DIR20", "DIR20", "DIR20.BAK", "DIR20"},
      // No file of that exact spelling: the upper-cased name's lookup.
      {{"dir20", "DIR20"}, "Dir20", "DIR20", "DIR20.BAK", "DIR20"},
      {{"dir20"}, "Dir20", "dir20", "dir20.BAK", "DIR20"},
      {{"sub/dir20", "sub/DIR20"}, "sub/dir20", "sub/dir20", "sub/dir20.BAK", "SUB/DIR20"},
      // A directory on the way in another case: not the exact spelling.
      {{"SUB/dir20", "SUB/DIR20"}, "sub/dir20", "SUB/DIR20", "SUB/DIR20.BAK", "SUB/DIR20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument + " among " + testing::PrintToString(c.onDisk));
    std::filesystem::remove_all(File("sub"));
    std::filesystem::remove_all(File("SUB"));
    for (const char* name : {"dir20", "DIR20", "dir20.BAK", "DIR20.BAK"}) ::unlink(File(name).c_str());
    for (const std::string& name : c.onDisk) {
      std::filesystem::create_directories(std::filesystem::path(File(name)).parent_path());
      Write(name, kListing);
    }
    EXPECT_EQ(Run(c.argument), 0) << testsupport::StderrText();
    for (const std::string& name : c.onDisk) EXPECT_EQ(Read(name), name == c.cleaned ? kCleaned : kListing) << name;
    EXPECT_EQ(Read(c.backup), kListing);
    EXPECT_EQ(Text(9, 3, static_cast<int>(27 + c.shown.size())), "Backing up " + c.shown + "......   Done!");
  }
}

// Such a name used to get its backup before the channel refused the
// listing, so the run left a backup of a listing it never cleaned.
TEST_F(ListingNames, ANameNoChannelTakesIsRefusedWith64BeforeAnythingIsMade) {
  const struct {
    const char* what;
    std::string name;
    std::string shown;
  } cases[] = {
      {"a wildcard", "a*b", "A*B"},
      {"a question mark", "a?b", "A?B"},
      {"a control byte", "a\x01" "b", "A\x01" "B"},
      {"a colon past the drive's", "ab:c", "AB:C"},
      {"a second colon after the drive", "c:x:y", "C:X:Y"},
      {"a wildcard after a drive", "c:a*", "C:A*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(dryRun ? "dry run" : "real run");
      Write(c.name, kListing);  // the host takes the name; the program does not
      const testsupport::TreeSnapshot before = testsupport::SnapshotTree(File(""));
      EXPECT_EQ(dryRun ? RunArguments({"-n", c.name}) : Run(c.name), 1);
      EXPECT_EQ(testsupport::TreeDifferences(before, testsupport::SnapshotTree(File(""))), "");
      const std::string message = "Backing up " + c.shown + "......An error has occured. Error  64 ";
      if (dryRun) {
        EXPECT_EQ(Output(), "") << "a dry run draws nothing";
      } else {
        EXPECT_EQ(Text(10, 3, static_cast<int>(2 + message.size())), message);
      }
      EXPECT_EQ(testsupport::StderrText().find(": bad file name (error 64)\n") != std::string::npos, true)
          << testsupport::StderrText();
      ::unlink(File(c.name).c_str());
    }
  }
}

}  // namespace
}  // namespace cleanuptest
