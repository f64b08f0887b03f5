// End to end with the built program run as an ordinary user on a listing
// that another user owns: a rename would hand the listing to the runner, so
// it is rewritten in place and keeps its owner (and its inode).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/program_path.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ProgramPath;

constexpr uid_t kRunner = 1234;
constexpr uid_t kOwner = 4321;

// The runner may not reach the build tree (a checkout in a private
// directory), so it runs a copy of the program from a directory it can read.
std::string ProgramCopyIn(const testsupport::TempDir& place) {
  const std::string copy = place.File("dravelt");
  std::filesystem::copy_file(ProgramPath(), copy);
  EXPECT_EQ(::chmod(place.path().c_str(), 0755), 0);
  EXPECT_EQ(::chmod(copy.c_str(), 0755), 0);
  return copy;
}

int RunAs(uid_t user, const std::string& program, const std::string& directory) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int sink = ::open("/dev/null", O_WRONLY);
    if (sink < 0 || ::chdir(directory.c_str()) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(127);
    ::dup2(sink, STDOUT_FILENO);
    ::execl(program.c_str(), "dravelt", "DIR20", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ListingOfAnotherUser, IsRewrittenInPlaceAndKeepsItsOwner) {
  ASSERT_FALSE(ProgramPath().empty()) << "DRAVELT_BINARY is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot make a listing of another user";
  testsupport::TempDir directory;
  ASSERT_EQ(::chmod(directory.path().c_str(), 0777), 0);
  const std::string listing = "KEEP.ZIP  1\r\n  Uploaded by: someone\r\nALSO.ZIP  2\r\n";
  testsupport::WriteFileBytes(directory.File("DIR20"), listing);
  ASSERT_EQ(::chown(directory.File("DIR20").c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod(directory.File("DIR20").c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(::stat(directory.File("DIR20").c_str(), &before), 0);

  const testsupport::TempDir programPlace;
  EXPECT_EQ(RunAs(kRunner, ProgramCopyIn(programPlace), directory.path()), 0);
  struct stat after {};
  ASSERT_EQ(::stat(directory.File("DIR20").c_str(), &after), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("DIR20")), "KEEP.ZIP  1\r\nALSO.ZIP  2\r\n");
  EXPECT_EQ(after.st_uid, kOwner);
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("DIR20.BAK")), listing);
  EXPECT_TRUE(testsupport::TemporaryFilesIn(directory.path()).empty());
}

}  // namespace
