// TERM decides whether a terminal on standard output gets the drawn screen.
#include "platform/process/stdout_kind.h"

#include <gtest/gtest.h>

namespace platform::process {
namespace {

TEST(StdoutKind, TermUnsetEmptyOrDumbGetsPlainText) {
  EXPECT_FALSE(TermCanShowAScreen(nullptr));
  EXPECT_FALSE(TermCanShowAScreen(""));
  EXPECT_FALSE(TermCanShowAScreen("dumb"));
  EXPECT_TRUE(TermCanShowAScreen("xterm-256color"));
  EXPECT_TRUE(TermCanShowAScreen("linux"));
  EXPECT_TRUE(TermCanShowAScreen("dumb-ish"));  // only "dumb" itself
}

}  // namespace
}  // namespace platform::process
