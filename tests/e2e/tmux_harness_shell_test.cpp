// The tmux harness starts its sessions with /bin/sh, whatever the user's
// login shell is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

TEST(TmuxHarness, WorksWhenTheLoginShellIsNoUsableShell) {
  if (!testsupport::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed; end-to-end terminal tests skipped";
  // tmux would run the session's command with $SHELL -c; /bin/false ends at once.
  ASSERT_EQ(::setenv("SHELL", "/bin/false", 1), 0);
  testsupport::TempDir directory;
  testsupport::TmuxSession session({"sh", "-c", "printf here; exit 3"}, directory.path());
  ASSERT_TRUE(session.started());
  const std::optional<int> status = session.WaitForExit(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value()) << session.Capture().Text();
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(session.Capture().RowText(0, 0, 3), "here");
}

}  // namespace
