// End to end: listings and list files that are not plain files (FIFOs,
// devices, directories, links of other owners, standard input) and listings
// with Unix line ends. Each run is checked for its exit status, what it
// said, and every file in the folder afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/support/redirected_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the built program over awkward inputs as a table of cases, each a row with a layout, a
// shell command and the expected end. The single parameterized test lays out a fresh scratch
// folder, runs the row's command there through /bin/sh, then compares exit status, part of the
// standard output and a snapshot of the whole folder. Because the snapshot lists every name with
// its kind or content, a stray backup or leftover temporary fails a row just as a damaged listing
// does. Expected snapshots are built with the same hashing as real ones, so the two compare
// directly.
constexpr uid_t kNobody = 65534;

constexpr const char* kListing = "A.ZIP  one\r\nUploaded by: Ann\r\nB.ZIP  two\r\n";
constexpr const char* kCleaned = "A.ZIP  one\r\nB.ZIP  two\r\n";
// The same listing with bare LF ends. Its row expects the cleaned file to equal kCleaned, so the
// lines that stay come out with CR LF, while the backup keeps these LF bytes exactly.
constexpr const char* kUnixListing = "A.ZIP  one\nUploaded by: Ann\nB.ZIP  two\n";

std::string Hash(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  // Sixteen hex digits for 64 bits, plus the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Expected trees must build their entries through this function, since TreeOf stores the same
// "file " prefix and hash for what it finds on disk.
std::string RegularFile(const std::string& content) { return "file " + Hash(content); }

// Every name in the folder with what it is: a regular file's content hash, a
// link's target, or the kind of a special file.
using Tree = std::map<std::string, std::string>;

// Keyed by name, so the order in which the directory is iterated does not affect the comparison.
Tree TreeOf(const std::string& directory) {
  Tree tree;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string path = entry.path();
    struct stat info {};
    // lstat describes the link itself; stat would report the target's kind, and a listing replaced
    // by a copy of its target would go unnoticed.
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::string what;
    if (S_ISLNK(info.st_mode)) {
      what = "link -> " + std::filesystem::read_symlink(path).string();
    } else if (S_ISREG(info.st_mode)) {
      // Contents are read only for regular files: opening a FIFO without a writer would block, and
      // /dev/zero has no end.
      what = RegularFile(testsupport::ReadFileBytes(path));
    } else if (S_ISFIFO(info.st_mode)) {
      what = "fifo";
    } else if (S_ISDIR(info.st_mode)) {
      what = "directory";
    } else {
      what = "other";
    }
    tree[entry.path().filename()] = what;
  }
  return tree;
}

// Borrows the scratch directory by reference, so it must not outlive the TempDir; the test passes
// a temporary that lasts just for the layOut call.
struct Folder {
  const testsupport::TempDir& dir;
  void Write(const std::string& name, const std::string& bytes) const {
    testsupport::WriteFileBytes(dir.File(name), bytes);
  }
  void Fifo(const std::string& name) const { ASSERT_EQ(::mkfifo(dir.File(name).c_str(), 0644), 0); }
  void Link(const std::string& name, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), dir.File(name).c_str()), 0);
  }
};

struct HostileSource {
  const char* label;
  std::function<void(const Folder&)> layOut;
  // A shell command run in the folder; $DRAVELT is the program, which is
  // given 20 seconds (a hang shows as status 124).
  std::string command;
  int status;
  std::string said;  // part of the standard output
  Tree after;
  bool needsRoot = false;
};

// googletest finds this by argument-dependent lookup and prints the label for a failing row
// instead of a dump of the struct's bytes.
void PrintTo(const HostileSource& c, std::ostream* os) { *os << c.label; }

class HostileSources : public ::testing::TestWithParam<HostileSource> {};

TEST_P(HostileSources, EndAsTheyShouldAndTouchOnlyWhatTheyShould) {
  const HostileSource& c = GetParam();
  // Checked before anything is laid out, because the lchown in such a row would fail for an
  // ordinary user.
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  const char* program = std::getenv("DRAVELT_BINARY");
  ASSERT_NE(program, nullptr) << "DRAVELT_BINARY is not set";
  testsupport::TempDir dir;
  c.layOut(Folder{dir});
  // The program's path travels in the environment rather than in the command text, so the shell
  // never parses it as part of the script.
  const testsupport::FinishedRun run =
      testsupport::RunRedirected("/bin/sh", dir.path(), {"-c", c.command}, {std::string("DRAVELT=") + program});
  SCOPED_TRACE(run.output + run.errors);
  EXPECT_EQ(run.status, c.status);
  EXPECT_NE(run.output.find(c.said), std::string::npos) << "expected to see: " << c.said;
  EXPECT_EQ(TreeOf(dir.path()), c.after);
}

// Ends in a space so that a row can append its argument directly. The inner quotes keep a program
// path containing spaces in one piece.
const std::string kRun = "timeout 20 \"$DRAVELT\" ";

void TwoListings(const Folder& folder) {
  folder.Write("DIR20", kListing);
  folder.Write("DIR21", kListing);
}

// Both listings cleaned, each with a backup of its original bytes, plus whatever else the row left
// in the folder. merge skips a name already present, so `more` can add entries but cannot override
// these four.
Tree TwoCleaned(Tree more = {}) {
  Tree tree{{"DIR20", RegularFile(kCleaned)}, {"DIR20.BAK", RegularFile(kListing)},
            {"DIR21", RegularFile(kCleaned)}, {"DIR21.BAK", RegularFile(kListing)}};
  tree.merge(more);
  return tree;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HostileSources,
    ::testing::Values(
        // The listing itself.
        HostileSource{"listing is a FIFO", [](const Folder& f) { f.Fifo("DIR20"); }, kRun + "DIR20", 1,
                      "Backing up DIR20......Access denied", {{"DIR20", "fifo"}}},
        HostileSource{"listing is a link to /dev/zero", [](const Folder& f) { f.Link("DIR20", "/dev/zero"); },
                      kRun + "DIR20", 1, "Backing up DIR20......Access denied", {{"DIR20", "link -> /dev/zero"}}},
        HostileSource{"listing is a directory",
                      [](const Folder& f) { ASSERT_EQ(::mkdir(f.dir.File("DIR20").c_str(), 0755), 0); },
                      kRun + "DIR20", 1, "Backing up DIR20......Access denied", {{"DIR20", "directory"}}},
        HostileSource{"listing is this user's link to a file",
                      [](const Folder& f) {
                        // The run goes through the link: DIR20 stays a link and "real" gets
                        // cleaned, but the backup is named after the link, DIR20.BAK.
                        f.Write("real", kListing);
                        f.Link("DIR20", "real");
                      },
                      kRun + "DIR20", 0, "Bye!",
                      {{"DIR20", "link -> real"}, {"real", RegularFile(kCleaned)}, {"DIR20.BAK", RegularFile(kListing)}}},
        HostileSource{"listing is another user's link to this user's file",
                      [](const Folder& f) {
                        f.Write("real", kListing);
                        f.Link("DIR20", "real");
                        // lchown changes the link alone, so "real" still belongs to the user
                        // running the test. Only the link's owner differs from the row above, and
                        // that is enough for the refusal.
                        ASSERT_EQ(::lchown(f.dir.File("DIR20").c_str(), kNobody, kNobody), 0);
                      },
                      kRun + "DIR20", 1, "Backing up DIR20......Access denied",
                      {{"DIR20", "link -> real"}, {"real", RegularFile(kListing)}}, true},
        HostileSource{"listing with Unix line ends", [](const Folder& f) { f.Write("DIR20", kUnixListing); },
                      kRun + "DIR20", 0, "Bye!",
                      {{"DIR20", RegularFile(kCleaned)}, {"DIR20.BAK", RegularFile(kUnixListing)}}},
        // The list file.
        HostileSource{"list file is a FIFO whose writer comes later",
                      [](const Folder& f) {
                        TwoListings(f);
                        // The command's background writer opens LIST after 0.3 seconds, so the
                        // program has to wait for names instead of taking an empty list. The shell
                        // saves the program's status in s before wait, which would otherwise
                        // replace it.
                        f.Fifo("LIST");
                      },
                      "(sleep 0.3; printf 'DIR20\\nDIR21\\n' > LIST) & " + kRun + "@LIST; s=$?; wait; exit $s", 0,
                      "Bye!", TwoCleaned({{"LIST", "fifo"}})},
        HostileSource{"list file is standard input from a pipe", TwoListings,
                      "printf 'DIR20\\nDIR21\\n' | " + kRun + "@/dev/stdin", 0, "Bye!", TwoCleaned()},
        HostileSource{"list file is standard input from a file",
                      [](const Folder& f) {
                        TwoListings(f);
                        // Here standard input is a regular file, with CR LF between the names,
                        // where the pipe row uses LF.
                        f.Write("names", "DIR20\r\nDIR21\r\n");
                      },
                      kRun + "@/dev/stdin < names", 0, "Bye!",
                      TwoCleaned({{"names", RegularFile("DIR20\r\nDIR21\r\n")}})},
        HostileSource{"list file written by ls", TwoListings, "ls DIR2? > list && " + kRun + "@list", 0, "Bye!",
                      TwoCleaned({{"list", RegularFile("DIR20\nDIR21\n")}})},
        HostileSource{"list file is a device", TwoListings, kRun + "@/dev/zero", 1,
                      "An error has occured. Error  75",
                      {{"DIR20", RegularFile(kListing)}, {"DIR21", RegularFile(kListing)}}},
        HostileSource{"list file is a link to /dev/null",
                      [](const Folder& f) {
                        TwoListings(f);
                        // Reading /dev/null would give an empty list, yet the run must end with
                        // the same error as for /dev/zero, and neither listing may gain a backup.
                        f.Link("LIST", "/dev/null");
                      },
                      kRun + "@LIST", 1, "An error has occured. Error  75",
                      {{"DIR20", RegularFile(kListing)}, {"DIR21", RegularFile(kListing)}, {"LIST", "link -> /dev/null"}}}),
    [](const auto& testInfo) {
      // googletest accepts only letters, digits and underscores in these names, so "listing is a
      // FIFO" becomes listing_is_a_FIFO. Names must also be unique, so labels have to differ in
      // more than punctuation.
      std::string name;
      for (const char* p = testInfo.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
