// The test runner: every test runs on a fresh host of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "tests/support/scoped_host.h"

namespace {

class HostPerTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { host_ = std::make_unique<testsupport::ScopedHost>(); }
  void OnTestEnd(const ::testing::TestInfo&) override { host_.reset(); }

 private:
  std::unique_ptr<testsupport::ScopedHost> host_;
};

}  // namespace

int main(int argc, char** argv) {
  // Runs started by the tests (and the tmux server) inherit the test's
  // signal dispositions; a runner started in the background of a script has
  // SIGINT ignored, and a run that keeps an ignored signal ignored would then
  // not end on the interrupts the tests send it.
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) std::signal(signalNumber, SIG_DFL);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new HostPerTest);
  return RUN_ALL_TESTS();
}
