// The directory cache beneath the name lookup: the kept listing answers
// while the directory stays as it was, follows this process's own changes
// made through a directory descriptor, and gives way to anyone else's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/directory_cache_env.h"
#include "platform/dos/testing/fault_env.h"
#include "platform/dos/tests/dos_fixture.h"
#include "platform/host/host.h"
#include "tests/support/caches.h"
#include "tests/support/scoped_host.h"

namespace dostest {
namespace {

namespace dos = platform::dos;
using platform::HostCall;

// The cache sits on a counting environment over the real host, so Listings counts just the
// listings that got past the cache. counting_ is declared first because cache_ is built over it.
class DirectoryCache : public DosTest {
 protected:
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    int error = 0;
    EXPECT_EQ(cache_.ListDirectory(DirPath(), &names, &error), 0) << error;
    return names;
  }
  int Listings() const { return counting_.Calls(HostCall::ListDirectory); }

  platform::FaultInjectingEnv counting_{platform::PosixEnv()};
  platform::DirectoryCacheEnv cache_{counting_};
};

TEST_F(DirectoryCache, OwnChangesThroughADirectoryDescriptorAreFollowedWithoutListingAgain) {
  Write("kept", "k");
  Write("old", "o");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"kept", "old"}));
  // The second answer must come from the kept listing: the count stays at 1.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"kept", "old"}));
  EXPECT_EQ(Listings(), 1);

  int error = 0;
  const int directory = cache_.Open(DirPath(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &error);
  ASSERT_GE(directory, 0);
  const int made = cache_.Openat(directory, "new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600, &error);
  ASSERT_GE(made, 0);
  cache_.Close(made, &error);
  // From {kept, new, old}, the rename gives {kept, new, renamed}, the link adds second, and the
  // unlink leaves {new, renamed, second}.
  ASSERT_EQ(cache_.Renameat(directory, "old", "renamed", &error), 0);
  ASSERT_EQ(cache_.Linkat(directory, "kept", "second", &error), 0);
  ASSERT_EQ(cache_.Unlinkat(directory, "kept", &error), 0);
  // An open that makes nothing changes nothing.
  const int opened = cache_.Openat(directory, "new", O_RDONLY | O_CLOEXEC, 0, &error);
  ASSERT_GE(opened, 0);
  cache_.Close(opened, &error);
  cache_.Close(directory, &error);

  // The comparison minds the order, so names added to the kept listing must stand where a fresh
  // listing would put them.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"new", "renamed", "second"}));
  EXPECT_EQ(Listings(), 1);
}

TEST_F(DirectoryCache, AChangeByAnyoneElseOrAFailedChangeListsAgain) {
  Write("one", "1");
  Listed();
  Write("two", "2");  // behind the layer's back
  EXPECT_EQ(Listed(), (std::vector<std::string>{"one", "two"}));
  // One listing for the first call and one after the foreign change; a stale answer would leave
  // out "two".
  EXPECT_EQ(Listings(), 2);

  int error = 0;
  const int directory = cache_.Open(DirPath(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &error);
  ASSERT_GE(directory, 0);
  // Fails the rename beneath the cache, so the names on the disk stay as they were.
  counting_.FailNth(HostCall::Renameat, 1, EIO);
  EXPECT_NE(cache_.Renameat(directory, "one", "three", &error), 0);
  cache_.Close(directory, &error);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"one", "two"}));
  // The names alone would not show a difference here. The third listing proves that the cache gave
  // up what it kept after the failure instead of trusting it.
  EXPECT_EQ(Listings(), 3);
}

TEST_F(DirectoryCache, AnotherDirectoryIsListedOnItsOwn) {
  MakeDirectory("sub");
  Write("sub/inside", "i");
  Write("outside", "o");
  Listed();
  std::vector<std::string> names;
  int error = 0;
  ASSERT_EQ(cache_.ListDirectory(File("sub"), &names, &error), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"inside"}));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"outside", "sub"}));
  // Three requests, three listings: after "sub" has been listed, the first directory's earlier
  // listing is not used again.
  EXPECT_EQ(Listings(), 3);
}

TEST_F(DirectoryCache, TheKeptListingFollowsTheRequestsOwnReplacements) {
  // The requests' own creates and renames must not make the lookup list the
  // directory again, and lookups in another case must see what they made.
  platform::FaultInjectingEnv counting(platform::PosixEnv());
  // The dos:: calls work through the current host, so the counting environment is installed there,
  // with every cache over it.
  platform::CurrentHost().fileSystem.Install(counting, platform::AllCaches());
  Write("LIST", "listing");
  EXPECT_TRUE(dos::Open("list", dos::kAccessRead).failed == false);  // another case: listed once
  // Taken after the first lookup, so the listing that lookup needed is not held against the
  // creates and opens below.
  const int listedBefore = counting.Calls(platform::HostCall::ListDirectory);
  for (const char* name : {"ONE.BAK", "TWO.BAK", "THREE.BAK"}) {
    const uint16_t handle = Succeeded(dos::Create(name, 0));
    EXPECT_EQ(dos::Write(handle, "x", 1).value, 1);
    EXPECT_FALSE(dos::Close(handle).failed);
  }
  const uint16_t dropped = Succeeded(dos::Create("FOUR.BAK", 0));
  // Dropped before the close, so the close must not leave FOUR.BAK behind, on the disk or in the
  // kept listing.
  dos::DropReplacement(dropped);
  dos::Close(dropped);
  // None of these spellings matches the created name exactly, so each open depends on the kept
  // listing having learned of the new file.
  for (const char* name : {"one.bak", "Two.Bak", "three.BAK"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(Succeeded(dos::Open(name, dos::kAccessRead))), "x");
  }
  EXPECT_TRUE(dos::Open("four.bak", dos::kAccessRead).failed) << "a dropped file is not found";
  EXPECT_EQ(counting.Calls(platform::HostCall::ListDirectory), listedBefore);
  // A change by someone else is still noticed.
  Write("five.bak", "y");
  EXPECT_EQ(ReadAll(Succeeded(dos::Open("FIVE.BAK", dos::kAccessRead))), "y");
  // Asks only for more listings than before, not for an exact number, as how often the lookup
  // lists again is not the point.
  EXPECT_GT(counting.Calls(platform::HostCall::ListDirectory), listedBefore);
  // The current host outlives this test and `counting` does not, so the real environment and the
  // shipped caches are put back before it goes.
  platform::CurrentHost().fileSystem.Install(platform::PosixEnv(), platform::ShippedCaches());
}

}  // namespace
}  // namespace dostest
