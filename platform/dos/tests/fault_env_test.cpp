// The fault seam itself: which call a fault strikes, path targeting, call
// counts, and faults set from their text (what DRAVELT_FAULTS holds). That
// every host call reaches the fault counter is shown in host_calls_test.cpp.
#include <cerrno>
#include <chrono>

#include "platform/dos/testing/fault_env.h"
#include "platform/dos/testing/fault_text.h"
#include "platform/dos/tests/dos_fixture.h"
#include "tests/support/caches.h"
#include "tests/support/scoped_host.h"

namespace dostest {
namespace {

namespace dos = platform::dos;
using platform::HostCall;

class Faults : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    Write("LISTING", "x");
    Write("other", "x");
    platform::CurrentHost().fileSystem.Install(env_, platform::NoCaches());
  }
  platform::FaultInjectingEnv env_;
};

// Answer of an open for reading: 0 when it succeeds (the handle is closed).
uint16_t OpenAnswer(const char* name) {
  const dos::Answer answer = dos::Open(name, dos::kAccessRead);
  if (answer.failed) return answer.value;
  dos::Close(answer.value);
  return 0;
}

TEST_F(Faults, TheNthCallOfAKindFailsOnce) {
  env_.FailNth(HostCall::Open, 2, EACCES);
  EXPECT_EQ(OpenAnswer("LISTING"), 0);
  EXPECT_EQ(OpenAnswer("other"), 5);
  EXPECT_EQ(OpenAnswer("other"), 0);
  EXPECT_EQ(env_.Calls(HostCall::Open), 3);
}

TEST_F(Faults, FromTheNthCallOnEveryOneFails) {
  env_.FailFrom(HostCall::Open, 2, EACCES, "other");
  EXPECT_EQ(OpenAnswer("other"), 0);
  EXPECT_EQ(OpenAnswer("LISTING"), 0);  // not counted
  for (int again = 0; again < 3; ++again) EXPECT_EQ(OpenAnswer("other"), 5);
  EXPECT_EQ(OpenAnswer("LISTING"), 0);
}

// A once-only fault set before takes the call both are due on; the lasting
// one strikes every call after it.
TEST_F(Faults, AnEarlierFaultTakesTheCallALastingOneIsDueOn) {
  env_.FailNth(HostCall::Open, 1, EMFILE);
  env_.FailFrom(HostCall::Open, 1, EACCES);
  EXPECT_EQ(OpenAnswer("other"), 4);
  EXPECT_EQ(OpenAnswer("other"), 5);
  EXPECT_EQ(OpenAnswer("other"), 5);
}

TEST_F(Faults, SeveralFaultsCountTheSameCalls) {
  env_.FailNth(HostCall::Open, 3, EMFILE);
  env_.FailNth(HostCall::Open, 1, EACCES);
  env_.FailNth(HostCall::Open, 2, EBUSY, "other");
  EXPECT_EQ(OpenAnswer("other"), 5);    // the second fault
  EXPECT_EQ(OpenAnswer("LISTING"), 0);  // not a path of the third
  EXPECT_EQ(OpenAnswer("other"), 4);    // the first fault, and the third is due too: dropped
  EXPECT_EQ(OpenAnswer("other"), 0);
}

TEST_F(Faults, APathFragmentLimitsTheCallsCounted) {
  env_.FailNth(HostCall::Open, 2, EACCES, "LIST");
  EXPECT_EQ(OpenAnswer("other"), 0);
  EXPECT_EQ(OpenAnswer("LISTING"), 0);
  EXPECT_EQ(OpenAnswer("other"), 0);
  EXPECT_EQ(OpenAnswer("listing"), 5);  // looked up as "LISTING" on the host
}

TEST_F(Faults, FdCallsCountOnTheFileTheFdWasOpenedFrom) {
  const uint16_t other = Succeeded(dos::Open("other", dos::kAccessRead));
  const uint16_t listing = Succeeded(dos::Open("LISTING", dos::kAccessRead));
  env_.FailNth(HostCall::Read, 1, EACCES, "LISTING");
  char buffer[4];
  EXPECT_FALSE(dos::Read(other, buffer, 4).failed);
  EXPECT_EQ(dos::Read(listing, buffer, 4).value, 5);
  EXPECT_FALSE(dos::Read(listing, buffer, 4).failed);
}

TEST_F(Faults, ClearFaultsRemovesThemAndResetCallsTheCounts) {
  env_.FailNth(HostCall::Open, 1, EACCES);
  env_.ClearFaults();
  EXPECT_EQ(OpenAnswer("other"), 0);
  EXPECT_GT(env_.Calls(HostCall::Open), 0);
  env_.ResetCalls();
  EXPECT_EQ(env_.Calls(HostCall::Open), 0);
}

using FaultText = Faults;

TEST_F(FaultText, EntriesAreSetOnTheEnvironment) {
  std::string problem;
  ASSERT_TRUE(platform::AddFaultsFromText("open:2:EACCES@LISTING,write:1:ENOSPC,read:1:5@other", env_, &problem))
      << problem;
  EXPECT_EQ(OpenAnswer("LISTING"), 0);
  EXPECT_EQ(OpenAnswer("LISTING"), 5);
  const uint16_t handle = Succeeded(dos::Open("other", dos::kAccessReadWrite));
  EXPECT_EQ(dos::Write(handle, "abc", 3).value, 0);  // a full disk: nothing written
  char buffer[4];
  EXPECT_EQ(dos::Read(handle, buffer, 4).value, 83);  // errno 5 is EIO: a device failure
  EXPECT_EQ(dos::ExtendedError(), 83);
}

TEST_F(FaultText, AShortWriteEntry) {
  ASSERT_TRUE(platform::AddFaultsFromText("shortwrite:1:2@.dravelt-", env_));
  const uint16_t handle = Succeeded(dos::Create("out", 0));
  EXPECT_EQ(dos::Write(handle, "abcdef", 6).value, 2);
}

// The disk fills up at the second write, which puts down what fits, and
// stays full.
TEST_F(FaultText, ALastingShortWriteEntry) {
  ASSERT_TRUE(platform::AddFaultsFromText("shortwrite:2+:2@.dravelt-", env_));
  const uint16_t handle = Succeeded(dos::Create("out", 0));
  EXPECT_EQ(dos::Write(handle, "abcdef", 6).value, 6);
  EXPECT_EQ(dos::Write(handle, "abcdef", 6).value, 2);
  EXPECT_EQ(dos::Write(handle, "abcdef", 6).value, 0);
  EXPECT_EQ(dos::Write(handle, "abcdef", 6).value, 0);
}

TEST_F(FaultText, ALastingFailureEntry) {
  ASSERT_TRUE(platform::AddFaultsFromText("open:2+:EACCES@other", env_));
  EXPECT_EQ(OpenAnswer("other"), 0);
  EXPECT_EQ(OpenAnswer("other"), 5);
  EXPECT_EQ(OpenAnswer("LISTING"), 0);
  EXPECT_EQ(OpenAnswer("other"), 5);
}

// Reads from the nth on wait, every one of them, and still read; other files'
// reads do not. (Only a lower bound is checked: a wait is never shorter.)
TEST_F(FaultText, ASlowReadEntry) {
  ASSERT_TRUE(platform::AddFaultsFromText("slowread:2:30@LISTING", env_));
  const uint16_t listing = Succeeded(dos::Open("LISTING", dos::kAccessRead));
  const uint16_t other = Succeeded(dos::Open("other", dos::kAccessRead));
  char buffer[4];
  const auto waited = [&](uint16_t handle) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(dos::Read(handle, buffer, 1).failed);
    return std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(30);
  };
  EXPECT_FALSE(waited(listing));
  EXPECT_FALSE(waited(other));
  EXPECT_TRUE(waited(listing));
  EXPECT_TRUE(waited(listing));
  EXPECT_EQ(env_.Calls(HostCall::Read), 4);
}

TEST_F(FaultText, AMalformedTextSetsNothing) {
  for (const char* text : {"open:0:EACCES", "open:1", "opne:1:EACCES", "open:1:ENOPE", "write:x:EIO",
                           "open:1:EACCES,shortwrite:1:many", "slowread:1:0", "slowread:1:EIO", "open:+:EIO",
                           "open:0+:EIO", "open:1++:EIO", "open:+1:EIO", "slowread:1+:30"}) {
    SCOPED_TRACE(text);
    std::string problem;
    EXPECT_FALSE(platform::AddFaultsFromText(text, env_, &problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(OpenAnswer("other"), 0);  // not even the well-formed entry before the bad one
  }
  std::string problem;
  EXPECT_FALSE(platform::AddFaultsFromText("", env_, &problem));
  EXPECT_TRUE(problem.empty());
}

}  // namespace
}  // namespace dostest
