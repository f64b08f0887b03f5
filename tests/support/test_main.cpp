// The test runner: every test runs on a fresh host of its own.
#include <gtest/gtest.h>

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
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new HostPerTest);
  return RUN_ALL_TESTS();
}
