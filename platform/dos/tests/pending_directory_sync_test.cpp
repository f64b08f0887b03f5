// The directory sync after a rename, left waiting while more listings may
// follow: which later sync covers it, which makes it durable first, what a
// failure of either leaves for the end, and what the ending-signal handler
// is shown. Real directories, every host call counted (and failed) through
// the seam.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/dos/descriptor.h"
#include "platform/dos/dos_state_access.h"
#include "platform/dos/pending_directory_sync.h"
#include "platform/dos/replacement.h"
#include "platform/dos/testing/fault_env.h"
#include "platform/host/host.h"
#include "platform/dos/tests/dos_fixture.h"
#include "tests/support/caches.h"

namespace {

using platform::HostCall;
using platform::dos::Descriptor;
namespace directory_sync = platform::dos::directory_sync;

class PendingDirectorySync : public dostest::DosTest {
 protected:
  void SetUp() override {
    MakeDirectory("AREA1");
    MakeDirectory("AREA2");
    platform::CurrentHost().fileSystem.Install(faults_, platform::NoCaches());
  }
  void TearDown() override {
    platform::CurrentHost().fileSystem.Install(platform::PosixEnv(), platform::ShippedCaches());
  }

  Descriptor OpenDirectory(const std::string& name) {
    int error = 0;
    const int fd = platform::Env().Open(File(name), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &error);
    EXPECT_GE(fd, 0) << error;
    return Descriptor(fd);
  }
  int Syncs() const { return faults_.Calls(HostCall::Fsync); }
  // The descriptor an ending signal would sync (-1: none).
  static int ShownToSignals() { return platform::dos::Temporaries().directoryToSync; }

  platform::FaultInjectingEnv faults_{platform::PosixEnv()};
};

TEST_F(PendingDirectorySync, WithOneListingTheRenamesSyncIsMadeAtOnce) {
  int error = 0;
  EXPECT_EQ(directory_sync::AfterRename(OpenDirectory("AREA1"), &error), 0);
  EXPECT_EQ(Syncs(), 1);
  EXPECT_EQ(ShownToSignals(), -1);
  EXPECT_EQ(directory_sync::Complete(&error), 0);
  EXPECT_EQ(Syncs(), 1);
}

// The next sync in the same directory (another descriptor of it) covers the
// waiting one: one fsync for both, nothing left for the end or a signal.
TEST_F(PendingDirectorySync, TheNextSyncOfTheSameDirectoryCoversIt) {
  directory_sync::AllowDeferring();
  int error = 0;
  EXPECT_EQ(directory_sync::AfterRename(OpenDirectory("AREA1"), &error), 0);
  EXPECT_EQ(Syncs(), 0);
  EXPECT_GE(ShownToSignals(), 0) << "an ending signal syncs the directory a rename waits on";

  const Descriptor again = OpenDirectory("AREA1");
  EXPECT_EQ(directory_sync::SyncDirectory(again.Get(), &error), 0);
  EXPECT_EQ(Syncs(), 1);
  EXPECT_EQ(ShownToSignals(), -1);
  EXPECT_EQ(directory_sync::Complete(&error), 0);
  EXPECT_EQ(Syncs(), 1);
}

// A sync of another directory makes the waiting one durable first; where
// that fails, the other sync is still made and answered, and the end
// answers the rename as unconfirmed, once.
TEST_F(PendingDirectorySync, ASyncElsewhereSyncsTheWaitingOneFirstAndTheEndTellsItsFailure) {
  directory_sync::AllowDeferring();
  // The first fsync fails: it must be the waiting directory's, since the
  // other directory's is answered as made.
  faults_.FailNth(HostCall::Fsync, 1, EIO);
  int error = 0;
  EXPECT_EQ(directory_sync::AfterRename(OpenDirectory("AREA1"), &error), 0);
  const Descriptor elsewhere = OpenDirectory("AREA2");
  EXPECT_EQ(directory_sync::SyncDirectory(elsewhere.Get(), &error), 0);
  EXPECT_EQ(Syncs(), 2) << "the waiting directory's, then the other's";
  EXPECT_EQ(ShownToSignals(), -1);

  error = 0;
  EXPECT_EQ(directory_sync::Complete(&error), -1);
  EXPECT_EQ(error, EIO);
  EXPECT_TRUE(directory_sync::TakeEndFoundUnconfirmed());
  EXPECT_FALSE(directory_sync::TakeEndFoundUnconfirmed());
  EXPECT_EQ(directory_sync::Complete(&error), 0) << "told once";
  EXPECT_EQ(Syncs(), 2);
}

// The covering sync fails: the step that asked for it answers the failure
// (it is told there); the end has nothing more to tell.
TEST_F(PendingDirectorySync, AFailedCoveringSyncIsTheAskingStepsFailure) {
  directory_sync::AllowDeferring();
  faults_.FailNth(HostCall::Fsync, 1, EIO);
  int error = 0;
  EXPECT_EQ(directory_sync::AfterRename(OpenDirectory("AREA1"), &error), 0);
  const Descriptor again = OpenDirectory("AREA1");
  EXPECT_EQ(directory_sync::SyncDirectory(again.Get(), &error), -1);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(directory_sync::Complete(&error), 0);
  EXPECT_FALSE(directory_sync::TakeEndFoundUnconfirmed());
  EXPECT_EQ(Syncs(), 1);
}

// The end's own sync of the waiting directory fails.
TEST_F(PendingDirectorySync, AFailedSyncAtTheEndIsAnswered) {
  directory_sync::AllowDeferring();
  faults_.FailNth(HostCall::Fsync, 1, ENOSPC);
  int error = 0;
  EXPECT_EQ(directory_sync::AfterRename(OpenDirectory("AREA1"), &error), 0);
  EXPECT_EQ(directory_sync::Complete(&error), -1);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_TRUE(directory_sync::TakeEndFoundUnconfirmed());
  EXPECT_EQ(ShownToSignals(), -1);
}

}  // namespace
