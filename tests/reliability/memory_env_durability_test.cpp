// What the in-memory file system keeps across a simulated crash. Behind the
// power-loss runs it keeps what fsync made durable, and nothing synced is
// lost: if it kept too much, the power-loss runs would pass whatever order
// the program syncs in. By default it keeps every change as it is made, so
// the tests and fuzz targets that only read and write files never see one
// go missing.
#include "platform/dos/testing/memory_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform::testing {
namespace {

constexpr uid_t kUser = 0;
constexpr gid_t kGroup = 0;

FileTree StartTree() {
  FileTree tree(kUser, kGroup, {1'000'000'000, 0});
  tree.AddFile("/d/OLD", "old");
  return tree;
}

// What the name holds in each state a crash after `call` may leave ("-" where it is missing).
std::set<std::string> ContentsAfter(const MemoryEnv& env, int call, Reordering reordering, const std::string& path) {
  std::set<std::string> contents;
  for (const PersistedState& state : env.PersistedAfter(call, reordering)) {
    const Node* file = state.tree.Find(path);
    contents.insert(file == nullptr ? "-" : file->data);
  }
  return contents;
}

class MemoryEnvUntilSynced : public ::testing::Test {
 protected:
  int OpenDirectory() { return env.Open("/d", O_RDONLY | O_DIRECTORY, 0, &error); }
  int Create(int directory, const std::string& name) {
    return env.Openat(directory, name, O_RDWR | O_CREAT | O_EXCL, 0600, &error);
  }
  void Put(int fd, const std::string& bytes) { ASSERT_EQ(env.Write(fd, bytes.data(), bytes.size(), &error), 3); }

  MemoryEnv env{StartTree(), "/d", kUser, kGroup, MemoryEnv::Durability::UntilSynced};
  int error = 0;
};

TEST_F(MemoryEnvUntilSynced, AWriteIsDurableOnlyOnceTheFileIsSynced) {
  const int fd = env.Open("OLD", O_WRONLY, 0, &error);
  Put(fd, "new");
  EXPECT_EQ(ContentsAfter(env, env.Calls(), Reordering::InLogOrder, "/d/OLD"), (std::set<std::string>{"old", "new"}));
  ASSERT_EQ(env.Fsync(fd, &error), 0);
  EXPECT_EQ(ContentsAfter(env, env.Calls(), Reordering::PerFile, "/d/OLD"), (std::set<std::string>{"new"}));
  // A crash point before the fsync still leaves both.
  EXPECT_EQ(ContentsAfter(env, env.Calls() - 1, Reordering::PerFile, "/d/OLD"), (std::set<std::string>{"old", "new"}));
}

TEST_F(MemoryEnvUntilSynced, ANewFileIsNamedOnTheDiskOnlyOnceItsDirectoryIsSynced) {
  const int directory = OpenDirectory();
  const int fd = Create(directory, "NEW");
  Put(fd, "new");
  ASSERT_EQ(env.Fsync(fd, &error), 0);
  EXPECT_EQ(ContentsAfter(env, env.Calls(), Reordering::PerFile, "/d/NEW"), (std::set<std::string>{"-", "new"}));
  ASSERT_EQ(env.Fsync(directory, &error), 0);
  EXPECT_EQ(ContentsAfter(env, env.Calls(), Reordering::PerFile, "/d/NEW"), (std::set<std::string>{"new"}));
}

// The order a replacement must avoid: its name reaches the disk before its bytes.
TEST_F(MemoryEnvUntilSynced, ARenameOfUnsyncedBytesCanLeaveTheNameOnAnEmptyFile) {
  const int directory = OpenDirectory();
  const int fd = Create(directory, "TEMP");
  Put(fd, "new");
  ASSERT_EQ(env.Renameat(directory, "TEMP", "OLD", &error), 0);
  // Changes reaching the disk in the order they were made keep the bytes with the name...
  EXPECT_EQ(ContentsAfter(env, env.Calls(), Reordering::InLogOrder, "/d/OLD"), (std::set<std::string>{"old", "new"}));
  // ...a disk that writes files back in any order need not.
  EXPECT_EQ(ContentsAfter(env, env.Calls(), Reordering::PerFile, "/d/OLD"), (std::set<std::string>{"old", "new", ""}));
  // Once the directory is synced the name is there for good, the bytes still are not.
  ASSERT_EQ(env.Fsync(directory, &error), 0);
  EXPECT_EQ(ContentsAfter(env, env.Calls(), Reordering::InLogOrder, "/d/OLD"), (std::set<std::string>{"", "new"}));
}

TEST_F(MemoryEnvUntilSynced, AFileLeftWithoutANameIsGoneAfterTheRebootAndNewFilesStartEmpty) {
  const int directory = OpenDirectory();
  const int fd = Create(directory, "LOST");
  Put(fd, "abc");
  ASSERT_EQ(env.Fsync(fd, &error), 0);  // its bytes are durable, its name is not
  std::vector<PersistedState> states = env.PersistedAfter(env.Calls(), Reordering::InLogOrder);
  ASSERT_EQ(states.front().tree.Find("/d/LOST"), nullptr);

  MemoryEnv rebooted(states.front().tree, "/d", kUser, kGroup, MemoryEnv::Durability::UntilSynced);
  const int again = rebooted.Open("/d", O_RDONLY | O_DIRECTORY, 0, &error);
  const int made = rebooted.Openat(again, "MADE", O_RDWR | O_CREAT | O_EXCL, 0600, &error);
  ASSERT_GE(made, 0);
  struct stat info;
  ASSERT_EQ(rebooted.Fstat(made, &info, &error), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(rebooted.Live().Find("/d/MADE")->data, "");
}

TEST(MemoryEnvImmediate, EveryChangeIsOnTheDiskAsItIsMade) {
  MemoryEnv env(StartTree(), "/d", kUser, kGroup);
  int error = 0;
  const int directory = env.Open("/d", O_RDONLY | O_DIRECTORY, 0, &error);
  const int fd = env.Openat(directory, "NEW", O_RDWR | O_CREAT | O_EXCL, 0600, &error);
  ASSERT_EQ(env.Write(fd, "new", 3, &error), 3);
  ASSERT_EQ(env.Renameat(directory, "NEW", "OLD", &error), 0);
  for (const Reordering reordering : {Reordering::InLogOrder, Reordering::PerFile}) {
    EXPECT_EQ(ContentsAfter(env, env.Calls(), reordering, "/d/OLD"), (std::set<std::string>{"new"}));
    // A crash before the rename leaves the old file beside the whole new one.
    EXPECT_EQ(ContentsAfter(env, env.Calls() - 1, reordering, "/d/OLD"), (std::set<std::string>{"old"}));
    EXPECT_EQ(ContentsAfter(env, env.Calls() - 1, reordering, "/d/NEW"), (std::set<std::string>{"new"}));
  }
}

// As on Linux: a file given to an owner loses its set-user-ID bit, and its
// set-group-ID bit where the group may execute it.
TEST_F(MemoryEnvUntilSynced, GivingAFileAwayClearsItsSetIdBitsAsTheHostDoes) {
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{04755, 0755}, {02755, 0755}, {02745, 02745}, {01755, 01755}};
  for (const auto& change : cases) {
    const int fd = env.Open("OLD", O_RDONLY, 0, &error);
    ASSERT_EQ(env.Fchmod(fd, change.before, &error), 0);
    ASSERT_EQ(env.Fchown(fd, kUser, kGroup, &error), 0);
    struct stat info;
    ASSERT_EQ(env.Fstat(fd, &info, &error), 0);
    EXPECT_EQ(info.st_mode & 07777, change.after) << std::oct << change.before;
    env.Close(fd, &error);
  }
}

}  // namespace
}  // namespace platform::testing
