// Reaching a directory a name at a time: the directory reached, and which
// links on the way are followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/directory_walk.h"
#include "platform/dos/tests/dos_fixture.h"

namespace dostest {
namespace {

namespace walk = platform::dos::walk;

constexpr uid_t kOther = 4321;

using DirectoryWalk = DosTest;

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

ino_t InodeOf(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

TEST_F(DirectoryWalk, ReachesTheDirectoryThePathNames) {
  MakeDirectory("a");
  MakeDirectory("a/b");
  MakeDirectory("c");
  for (const std::string& path : {std::string("a/b"), std::string("./a//b/"), std::string("c/../a/b"), DirPath() + "/a/b"}) {
    SCOPED_TRACE(path);
    int error = 0;
    const platform::dos::Descriptor reached = walk::OpenDirectory(path, &error);
    ASSERT_TRUE(reached.IsOpen()) << std::strerror(error);
    EXPECT_EQ(InodeOf(reached.Get()), InodeOf(File("a/b")));
  }
  int error = 0;
  Write("c/file", "x");
  ASSERT_EQ(::mkfifo(File("c/fifo").c_str(), 0666), 0);
  for (const char* notADirectory : {"c/file", "c/fifo"}) {
    EXPECT_FALSE(walk::OpenDirectory(notADirectory, &error).IsOpen()) << notADirectory;
    EXPECT_EQ(error, ENOTDIR) << notADirectory;
  }
  EXPECT_FALSE(walk::OpenDirectory("missing/b", &error).IsOpen());
  EXPECT_EQ(error, ENOENT);
}

// A link on the way: followed when it is the user's own, root's, or owned by
// the owner of the directory it leads to; another's link to someone else's
// directory is refused (EACCES).
TEST_F(DirectoryWalk, FollowsOnlyTrustedLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
  MakeDirectory("roots");
  MakeDirectory("others");
  ASSERT_EQ(::chown(File("others").c_str(), kOther, kOther), 0);
  const struct {
    const char* link;
    const char* target;
    uid_t owner;
    bool followed;
  } cases[] = {
      {"own", "roots", 0, true},
      {"others-to-own", "others", kOther, true},
      {"others-to-roots", "roots", kOther, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.link);
    ASSERT_EQ(::symlink(test.target, File(test.link).c_str()), 0);
    ASSERT_EQ(::lchown(File(test.link).c_str(), test.owner, test.owner), 0);
    for (const std::string& path : {std::string(test.link), std::string(test.link) + "/."}) {
      int error = 0;
      const platform::dos::Descriptor reached = walk::OpenDirectory(path, &error);
      EXPECT_EQ(reached.IsOpen(), test.followed) << path;
      if (test.followed) {
        EXPECT_EQ(InodeOf(reached.Get()), InodeOf(File(test.target)));
      } else {
        EXPECT_EQ(error, EACCES);
      }
    }
  }
}

}  // namespace
}  // namespace dostest
