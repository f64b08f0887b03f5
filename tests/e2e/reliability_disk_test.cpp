// End to end, the built program on a failing disk: a real full disk (a small
// tmpfs, when the test runs as root) and host calls made to fail through
// DRAVELT_FAULTS. Each time the listing must be intact, the failure shown
// and the exit status 1.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/redirected_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::ProgramPath;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The test build of the program, the one that reads DRAVELT_FAULTS.
std::string FaultProgramPath() { return DRAVELT_FAULTS_BINARY; }

std::string ListingOfLines(int lines) {
  std::string listing;
  for (int line = 0; line < lines; ++line) {
    listing += line % 3 == 2 ? "              Uploaded by: Caller " + std::to_string(line % 89) + "\r\n"
                             : "FILE" + std::to_string(line) + ".ZIP  12345  03-14-93  A file of the listing\r\n";
  }
  return listing;
}

// A small tmpfs mounted on a directory for as long as it lives.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& options) : mountPoint_(directory_.File("disk")) {
    if (::mkdir(mountPoint_.c_str(), 0755) != 0) {
      problem_ = std::strerror(errno);
      return;
    }
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      problem_ = std::string("mount failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& problem() const { return problem_; }
  std::string File(const std::string& name) const { return mountPoint_ + "/" + name; }
  const std::string& path() const { return mountPoint_; }
  unsigned long FreeBytes() const {
    struct statvfs info {};
    return ::statvfs(mountPoint_.c_str(), &info) == 0 ? info.f_bavail * info.f_frsize : 0;
  }

 private:
  testsupport::TempDir directory_;
  std::string mountPoint_;
  bool mounted_ = false;
  std::string problem_;
};

TEST(RealDiskFull, TheBackupFailsAndTheListingIsIntact) {
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot mount a small disk; the real disk-full run is skipped";
  SmallDisk disk("size=256k,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << "no small disk (" << disk.problem() << "); the real disk-full run is skipped";

  const std::string listing = ListingOfLines(3200);  // about 155 KB of the 256 KB
  WriteFileBytes(disk.File("DIR20"), listing);
  ASSERT_EQ(ReadFileBytes(disk.File("DIR20")), listing) << "the listing itself must fit";
  ASSERT_LT(disk.FreeBytes(), listing.size()) << "the backup must not fit";

  const testsupport::FinishedRun run = testsupport::RunRedirected(ProgramPath(), disk.path(), {"DIR20"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Backing up DIR20......Insufficient disk space\r\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Bye!"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFileBytes(disk.File("DIR20")), listing) << "the listing is intact";
  EXPECT_FALSE(FileExists(disk.File("DIR20.BAK"))) << "a backup that could not be whole is not made";
  EXPECT_TRUE(testsupport::TemporaryFilesIn(disk.path()).empty());
}

// ---- faults made in the built program through DRAVELT_FAULTS --------------

TEST(FaultsInTheProgram, AMalformedFaultListStopsTheProgramBeforeItTouchesAFile) {
    testsupport::TempDir directory;
  const std::string listing = ListingOfLines(30);
  WriteFileBytes(directory.File("DIR20"), listing);
  for (const char* faults : {"write:x:EIO", "write:1:ENOSUCH", "frobnicate:1:EIO", "write:0:EIO", "write:1"}) {
    SCOPED_TRACE(faults);
    const testsupport::FinishedRun run =
        testsupport::RunRedirected(FaultProgramPath(), directory.path(), {"DIR20"}, {std::string("DRAVELT_FAULTS=") + faults});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("DRAVELT_FAULTS"), std::string::npos) << run.errors;
    EXPECT_EQ(run.output, "") << "nothing of the program ran";
    EXPECT_EQ(ReadFileBytes(directory.File("DIR20")), listing);
    EXPECT_FALSE(FileExists(directory.File("DIR20.BAK")));
  }
}

TEST(FaultsInTheProgram, TheShippedProgramMakesNoFaults) {
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  testsupport::TempDir directory;
  const std::string listing = ListingOfLines(30);
  for (const char* faults : {"write:1:EIO", "write:x:EIO"}) {
    SCOPED_TRACE(faults);
    WriteFileBytes(directory.File("DIR20"), listing);
    const testsupport::FinishedRun run =
        testsupport::RunRedirected(ProgramPath(), directory.path(), {"DIR20"}, {std::string("DRAVELT_FAULTS=") + faults});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReadFileBytes(directory.File("DIR20.BAK")), listing);
  }
}

struct ProgramFault {
  const char* name;
  const char* faults;      // DRAVELT_FAULTS
  const char* report;      // what row 10 shows from column 3
  bool backupWhole;        // is the backup complete afterwards?
};

void PrintTo(const ProgramFault& fault, std::ostream* out) { *out << fault.name; }

// The listing below is 4 copy blocks long: writes 1-4 are the backup's,
// write 5 is the listing's first 512-byte block, written out when the
// ninth line no longer fits in it.
const ProgramFault kProgramFaults[] = {
    // A failed copy block gives its device failure's code (10 + 19), and the
    // backup is not made.
    {"BackupWriteFails", "write:2:EIO", "Backing up DIR20......Write fault   ", false},
    // The backup's fsync waits until the listing's close: failing there, it
    // drops the rewrite with the device failure's number; the backup stays
    // at its name as it was written.
    {"BackupCommitFails", "fsync:1:EIO", "Reading line  47 An error has occured. Error  57  ", true},
    {"ListingWriteFails", "write:5:EIO", "Reading line  9 An error has occured. Error  25  ", true},
    {"ListingDiskFull", "write:5:ENOSPC", "Reading line  9 An error has occured. Error  61  ", true},
};

class FaultsInTheTerminal : public ::testing::TestWithParam<ProgramFault> {};

TEST_P(FaultsInTheTerminal, TheFailureIsShownTheListingKeptAndTheTerminalGivenBack) {
  if (!testsupport::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed; end-to-end terminal tests skipped";
    const ProgramFault& fault = GetParam();
  testsupport::TempDir directory;
  const std::string listing = ListingOfLines(70);
  ASSERT_GT(listing.size(), 3u * 1024);
  ASSERT_LE(listing.size(), 4u * 1024);
  WriteFileBytes(directory.File("DIR20"), listing);

  testsupport::TmuxSession session({"env", std::string("DRAVELT_FAULTS=") + fault.faults, FaultProgramPath(), "DIR20"},
                                   directory.path(), {25, 80, true, false, "AFTER"});
  ASSERT_TRUE(session.started());
  const std::optional<int> status = session.WaitForExit();
  ASSERT_TRUE(status.has_value()) << session.Capture().Text();
  const testsupport::TerminalScreen screen = session.Capture();
  SCOPED_TRACE(screen.Text());
  EXPECT_EQ(*status, 1);
  const std::string report = fault.report;
  EXPECT_EQ(screen.RowText(9, 2, 1 + static_cast<int>(report.size())), report);
  // The shell goes on at the console cursor, in its own colours.
  EXPECT_TRUE(screen.cursorVisible);
  ASSERT_GE(screen.cursorColumn, 5);
  EXPECT_EQ(screen.RowText(screen.cursorRow, screen.cursorColumn - 5, screen.cursorColumn - 1), "AFTER");
  for (int column = screen.cursorColumn - 5; column < screen.cursorColumn; ++column) {
    const auto& cell = screen.cells[static_cast<size_t>(screen.cursorRow)][static_cast<size_t>(column)];
    EXPECT_EQ(cell.foreground, testsupport::kDefaultColour) << "attributes reset";
    EXPECT_EQ(cell.background, testsupport::kDefaultColour) << "attributes reset";
  }

  const std::string inListing = ReadFileBytes(directory.File("DIR20"));
  const std::string inBackup = ReadFileBytes(directory.File("DIR20.BAK"));
  EXPECT_EQ(inListing, listing) << "a failed run leaves the listing as it was";
  if (fault.backupWhole) {
    EXPECT_EQ(inBackup, listing);
  } else {
    EXPECT_FALSE(FileExists(directory.File("DIR20.BAK")));
  }
  EXPECT_TRUE(testsupport::TemporaryFilesIn(directory.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultsInTheTerminal, ::testing::ValuesIn(kProgramFaults),
                         [](const ::testing::TestParamInfo<ProgramFault>& run) { return run.param.name; });

}  // namespace
