// The host's close that leaves the open file's last release to a process of
// its own: our descriptor is gone at once, the file is released soon after
// by a process that is no child of ours, and nothing else of ours is kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/dos/host_fs.h"
#include "tests/support/temp_dir.h"

namespace dostest {
namespace {

// Whether another open of `path` gets its exclusive lock within a few seconds.
bool LockFreedSoon(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  bool locked = false;
  for (int attempt = 0; attempt < 500 && !locked; ++attempt) {
    locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return locked;
}

TEST(CloseInBackground, ClosesAtOnceAndTheFileIsReleasedByAProcessThatIsNoChildOfOurs) {
  testsupport::TempDir directory;
  const std::string path = directory.path() + "/held";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // shows when the last reference is gone
  // A pipe of ours that the background process must not keep open.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);

  int error = 0;
  EXPECT_EQ(platform::PosixEnv().CloseInBackground(fd, &error), 0) << error;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "our descriptor is closed";
  EXPECT_TRUE(LockFreedSoon(path));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left to reap";
  EXPECT_EQ(errno, ECHILD);

  ::close(pipeEnds[1]);
  char byte;
  EXPECT_EQ(::read(pipeEnds[0], &byte, 1), 0) << "the pipe's other end is held by nobody else";
  ::close(pipeEnds[0]);
}

}  // namespace
}  // namespace dostest
