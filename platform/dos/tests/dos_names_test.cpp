// DOS names on the host: drives, separators, case-insensitive lookup,
// directories and read-only files, missing files and directories.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/tests/dos_fixture.h"
#include "platform/host/host.h"
#include "tests/support/scoped_host.h"

namespace dostest {
namespace {

namespace dos = platform::dos;

using Names = DosTest;

// The content behind a name, read through the layer ("" when it fails).
std::string ContentOf(const std::string& name) {
  // A failed open yields the text "(failed N)", N being the answered value, so one string
  // comparison checks either the content or the exact error. An empty file gives the empty string.
  const dos::Answer opened = dos::Open(name, dos::kAccessRead);
  if (opened.failed) return "(failed " + std::to_string(opened.value) + ")";
  const std::string content = ReadAll(opened.value);
  dos::Close(opened.value);
  return content;
}

// The three files are separate ones only on a case-sensitive host file system; elsewhere the later
// writes would land in the first file.
TEST_F(Names, TheExactCaseWinsElseTheFirstInByteOrder) {
  Write("Listing.txt", "mixed");
  Write("LISTING.TXT", "upper");
  Write("listing.txt", "lower");
  struct Case {
    const char* name;
    const char* content;
  };
  // Byte order: "LISTING.TXT" < "Listing.txt" < "listing.txt".
  const Case cases[] = {
      {"listing.txt", "lower"}, {"LISTING.TXT", "upper"}, {"Listing.txt", "mixed"},
      {"LiStInG.TxT", "upper"}, {"listing.TXT", "upper"},
  };
  // "LiStInG.TxT" and "listing.TXT" match no entry exactly, so byte order decides: upper-case
  // letters sort before lower-case ones ('I' is 0x49, 'i' is 0x69), which makes "LISTING.TXT" the
  // first.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(ContentOf(test.name), test.content);
  }
}

TEST_F(Names, DirectoriesOnTheWayAreLookedUpIgnoringCase) {
  MakeDirectory("Sub");
  MakeDirectory("Sub/Deeper");
  Write("Sub/Deeper/File.Txt", "deep");
  MakeDirectory("sub");
  Write("sub/other", "other");
  for (const char* name : {"SUB\\DEEPER\\FILE.TXT", "Sub/deeper/file.txt", "SUB/Deeper\\File.Txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ContentOf(name), "deep");  // "Sub" before "sub" in byte order
  }
  EXPECT_EQ(ContentOf("sub\\OTHER"), "other");  // the exact case "sub" wins
  // "SUB" matches neither directory exactly and settles on "Sub". The lookup does not go back to
  // try "sub", where the file is, so the answer is 2, file not found.
  EXPECT_EQ(ContentOf("SUB\\OTHER"), "(failed 2)");
}

TEST_F(Names, SeparatorsDotsAndAbsoluteNames) {
  MakeDirectory("dir");
  Write("dir/a.b.c", "dots");
  Write(".hidden", "leading");
  Write("dir/..x", "two");
  const std::string absolute = File("dir/a.b.c");
  std::string backslashed = absolute;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  struct Case {
    std::string name;
    const char* content;
  };
  // Doubled separators count as one, "." and ".." are followed as path steps, but "..x" is an
  // ordinary name. A drive letter works in either case, and without a separator after it ("c:dir")
  // the rest starts from the current directory.
  const Case cases[] = {
      {"dir\\A.B.C", "dots"},      {"dir//a.b.c", "dots"},     {".\\dir\\.\\a.b.c", "dots"},
      {"dir\\..\\dir\\a.b.c", "dots"}, {".HIDDEN", "leading"}, {"DIR\\..X", "two"},
      {absolute, "dots"},          {"C:" + backslashed, "dots"}, {"c:dir\\a.b.c", "dots"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(ContentOf(test.name), test.content);
  }
}

TEST_F(Names, LongNamesWorkUpToTheHostLimit) {
  // 255 bytes is the longest single name common Linux file systems accept. The upper-case spelling
  // shows that the case-insensitive lookup still works at that length.
  const std::string longest(255, 'n');
  Write(longest, "long");
  EXPECT_EQ(ContentOf(std::string(255, 'N')), "long");

  const std::string tooLong(256, 'n');
  // Each piece here is short, but 2050 times "d/" makes 4100 bytes, past the 4096 of Linux's
  // PATH_MAX. So one name is too long in a single piece and the other as a whole, and both must
  // answer 3, path not found, instead of 2.
  std::string deep;
  while (deep.size() < 4100) deep += "d/";
  for (const std::string& name : {tooLong, deep + "file"}) {
    SCOPED_TRACE(name.size());
    for (const dos::Answer answer : {dos::Open(name, dos::kAccessRead), dos::Create(name, 0)}) {
      EXPECT_TRUE(answer.failed);
      EXPECT_EQ(answer.value, 3);
      EXPECT_EQ(dos::ExtendedError(), 3);
    }
  }
}

TEST_F(Names, AnExactDanglingLinkWinsOverAnotherCase) {
  Write("ABC", "real");
  // The link's target is never created, so "abc" is a directory entry that cannot be opened.
  ASSERT_EQ(::symlink(File("gone").c_str(), File("abc").c_str()), 0);
  EXPECT_EQ(ContentOf("abc"), "(failed 2)");
  // "Abc" has no exact match, and "ABC" sorts before "abc", so this lookup reaches the real file
  // and not the link.
  EXPECT_EQ(ContentOf("Abc"), "real");
}

// A create takes over a file of another case only after the listing was
// itself found in another case; otherwise it makes its own name.
TEST_F(Names, ACreateReusesAFileOfAnotherCaseOnlyAfterAListingFoundSo) {
  struct Case {
    const char* label;
    const char* listingOpened;  // nullptr: no listing opened before the create
    bool reused;
  };
  const Case cases[] = {
      {"no listing opened", nullptr, false},
      {"listing found as spelled", "Report", false},
      {"listing found in another case", "REPORT", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // How a listing was found is remembered beyond its own request, so each case starts from a
    // renewed host. The files are put back as well, since the case before may have created
    // REPORT.TXT or overwritten Report.TXT.
    testsupport::CurrentTestHost().Renew();
    ::unlink(File("REPORT.TXT").c_str());
    Write("Report", "listing");
    Write("Report.TXT", "old");
    // The listing is closed before the create, so what steers the create is the layer's memory of
    // how the name was found, not an open handle. "REPORT" has no exact entry and is found as
    // "Report", which is the case that allows reuse.
    if (test.listingOpened != nullptr) dos::Close(Succeeded(dos::OpenSource(test.listingOpened, dos::kAccessRead)));
    const uint16_t handle = Succeeded(dos::Create("REPORT.TXT", 0));
    dos::Write(handle, "new", 3);
    dos::Close(handle);
    EXPECT_EQ(Read("Report.TXT"), test.reused ? "new" : "old");
    // On reuse the new content goes into Report.TXT and no second entry appears; otherwise both
    // spellings exist side by side, the old file untouched.
    EXPECT_EQ(Exists("REPORT.TXT"), !test.reused);
    if (!test.reused) {
      EXPECT_EQ(Read("REPORT.TXT"), "new");
    }
  }
}

TEST_F(Names, ANewFileTakesItsNameAsGiven) {
  MakeDirectory("Out");
  // The directory part is matched to the existing "Out" even though no listing was opened. The
  // last piece has no match and keeps its spelling.
  dos::Close(Succeeded(dos::Create("OUT\\New.Bak", 0)));
  EXPECT_TRUE(Exists("Out/New.Bak"));
}

TEST_F(Names, OnlyDriveCExists) {
  // The file exists in the current directory, so the drive letter alone causes the failures below.
  // 15 is the DOS error for an invalid drive.
  Write("f", "x");
  for (const char* name : {"D:f", "a:\\f", "Z:f"}) {
    SCOPED_TRACE(name);
    for (const dos::Answer answer : {dos::Open(name, dos::kAccessRead), dos::Create(name, 0)}) {
      EXPECT_TRUE(answer.failed);
      EXPECT_EQ(answer.value, 15);
      EXPECT_EQ(dos::ExtendedError(), 15);
    }
  }
  // Drives count from 0 for A here, so C is 2. CurrentDirectory counts differently: 0 is the
  // current drive and 1 is A, which makes C 3.
  EXPECT_EQ(dos::CurrentDrive(), 2);
  dos::FileIdentity identity;
  EXPECT_FALSE(dos::IdentityOfName("D:f", identity));
}

TEST_F(Names, TheCurrentDirectoryIsTheHostWorkingDirectory) {
  MakeDirectory("Work Dir");
  ASSERT_EQ(::chdir(File("Work Dir").c_str()), 0);
  // DOS reports the current directory without drive or leading separator, hence the dropped first
  // character: "/tmp/x" becomes "tmp\x\Work Dir". Case and the space stay as they are on the host.
  std::string expected = DirPath().substr(1) + "\\Work Dir";
  for (char& c : expected) c = c == '/' ? '\\' : c;
  for (uint8_t drive : {0, 3}) {
    SCOPED_TRACE(drive);
    std::string directory;
    EXPECT_FALSE(dos::CurrentDirectory(drive, directory).failed);
    EXPECT_EQ(directory, expected);
  }
  std::string directory;
  for (uint8_t drive : {1, 2, 4, 26}) {
    SCOPED_TRACE(drive);
    const dos::Answer answer = dos::CurrentDirectory(drive, directory);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.value, 15);
  }
}

TEST_F(Names, ADirectoryIsRefusedByEveryOpenAndCreate) {
  MakeDirectory("folder");
  for (const char* name : {"folder", "FOLDER", "folder\\"}) {
    SCOPED_TRACE(name);
    for (uint8_t access : {dos::kAccessRead, dos::kAccessWrite, dos::kAccessReadWrite}) {
      const dos::Answer answer = dos::Open(name, access);
      EXPECT_TRUE(answer.failed);
      EXPECT_EQ(answer.value, 5);
    }
  }
  // A create reaches the directory by its own name, or in another case once
  // a listing was found in another case.
  for (const char* name : {"folder", "folder\\", "FOLDER"}) {
    SCOPED_TRACE(name);
    // This name comes last because the remembered listing stays in force for later creates.
    // Without it, the create would make a new file FOLDER beside the directory instead of being
    // refused.
    if (std::string(name) == "FOLDER") {
      Write("listing", "x");
      dos::Close(Succeeded(dos::OpenSource("LISTING", dos::kAccessRead)));
    }
    const dos::Answer created = dos::Create(name, 0);
    EXPECT_TRUE(created.failed);
    EXPECT_EQ(created.value, 5);
  }
  struct stat info;
  // A refused create must also leave the directory in place, not replace it with a file.
  ASSERT_EQ(::stat(File("folder").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// Without the owner's write bit a file is read-only, even for root.
TEST_F(Names, AReadOnlyFileIsRefusedForWritingAndCreating) {
  Write("locked", "keep");
  // The host lets root open such a file for writing, so the refusal has to come from the mode bits
  // and not from a failed host open.
  ASSERT_EQ(::chmod(File("locked").c_str(), 0444), 0);
  EXPECT_FALSE(dos::Open("locked", dos::kAccessRead).failed);
  for (const dos::Answer answer :
       {dos::Open("locked", dos::kAccessWrite), dos::Open("LOCKED", dos::kAccessReadWrite), dos::Create("locked", 0)}) {
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.value, 5);
    EXPECT_EQ(dos::ExtendedError(), 5);
  }
  // The create has to be refused before it empties or replaces anything.
  EXPECT_EQ(Read("locked"), "keep");
}

TEST_F(Names, AReadOnlyCreateStillGivesAWritableHandle) {
  const uint16_t handle = Succeeded(dos::Create("ro", 1));
  // Attribute 1 is the DOS read-only bit. It governs later opens, while the handle from the create
  // itself must still be able to fill the file.
  EXPECT_EQ(dos::Write(handle, "x", 1).value, 1);
  dos::Close(handle);
  struct stat info;
  ASSERT_EQ(::stat(File("ro").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u);
}

TEST_F(Names, AMissingFileIsNotFoundAMissingDirectoryIsAPath) {
  MakeDirectory("here");
  Write("plain", "");
  struct Case {
    const char* name;
    uint16_t open;
    uint16_t create;
  };
  // A 0 in the create column means success. The split follows the place of the failure: a missing
  // last piece is 2, while a missing directory on the way is 3, and so is a plain file used as
  // one.
  const Case cases[] = {
      {"missing", 2, 0},          {"here\\missing", 2, 0}, {"nowhere\\file", 3, 3},
      {"nowhere\\deeper\\f", 3, 3}, {"plain\\file", 3, 3},   {"", 2, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The open has to come first, because a successful create makes the file that the open expects
    // to be missing.
    const dos::Answer opened = dos::Open(test.name, dos::kAccessRead);
    EXPECT_TRUE(opened.failed);
    EXPECT_EQ(opened.value, test.open);
    EXPECT_EQ(dos::ExtendedError(), test.open);
    const dos::Answer created = dos::Create(test.name, 0);
    EXPECT_EQ(created.failed, test.create != 0);
    if (created.failed) {
      EXPECT_EQ(created.value, test.create);
    } else {
      dos::Close(created.value);
    }
  }
}

}  // namespace
}  // namespace dostest
