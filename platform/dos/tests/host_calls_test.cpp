// Every row of the host-call table, made once through the test environments
// with harmless arguments: passed on to the environment beneath, shown to
// the wrapper before and after, failed where a fault strikes it, and named
// so that a fault text reads it back. The rows are read from the table
// itself, so a call added there is checked here without a word more.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/dos/host_fs.h"
#include "platform/dos/testing/fault_env.h"
#include "platform/dos/testing/fault_text.h"
#include "platform/dos/testing/host_call_names.h"
#include "platform/dos/testing/memory_env.h"
#include "platform/dos/testing/path_tracking_env.h"

namespace dostest {
namespace {

using platform::FileSystemEnv;
using platform::HostCall;
using platform::testing::HostCallCanFail;
using platform::testing::HostCallName;

// A value-initialised argument for one parameter. A pointer points at two
// zeroed values (Futimens reads two times), so no call writes through null.
template <typename Parameter>
struct Held {
  std::remove_cvref_t<Parameter> value{};
  Parameter get() { return value; }
};
template <typename Value>
struct Held<Value*> {
  std::remove_const_t<Value> values[2]{};
  Value* get() { return values; }
};
template <>
struct Held<void*> {
  char bytes[16]{};
  void* get() { return bytes; }
};
template <>
struct Held<const void*> {
  char bytes[16]{};
  const void* get() { return bytes; }
};

struct Made {
  bool failed = false;
  int error = 0;  // what the call put in its `int* error`, if it has one
};

template <typename Result, typename... Parameters>
Made MakeCall(FileSystemEnv& env, Result (FileSystemEnv::*call)(Parameters...)) {
  std::tuple<Held<Parameters>...> held;
  const Result result = std::apply([&](auto&... each) { return (env.*call)(each.get()...); }, held);
  Made made;
  made.failed = result == static_cast<Result>(-1);
  if constexpr (sizeof...(Parameters) > 0) {
    constexpr size_t kLast = sizeof...(Parameters) - 1;
    if constexpr (std::is_same_v<std::tuple_element_t<kLast, std::tuple<Parameters...>>, int*>) {
      made.error = std::get<kLast>(held).values[0];
    }
  }
  return made;
}

struct Row {
  HostCall call;
  std::function<Made(FileSystemEnv&)> make;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
#define HOST_CALL(Name, text, Result, Parameters, Arguments, subject, tracking) \
  {HostCall::Name, [](FileSystemEnv& env) { return MakeCall(env, &FileSystemEnv::Name); }},
#include "platform/dos/host_calls.def"
#undef HOST_CALL
  };
  return rows;
}

// What the outermost wrapper is shown of each call.
class Shown : public platform::testing::PathTrackingEnv {
 public:
  using PathTrackingEnv::PathTrackingEnv;
  struct Outcome {
    HostCall call;
    bool failed;
    int error;
  };
  std::vector<HostCall> before;
  std::vector<Outcome> after;

 protected:
  Verdict Before(HostCall call, const std::string&) override {
    before.push_back(call);
    return {};
  }
  void After(const platform::testing::CallOutcome& outcome) override {
    after.push_back({outcome.call, outcome.failed, outcome.error});
  }
};

// The call goes through `shown`, then `faults`, then `beneath` (which only
// counts what reaches it), to the in-memory file system.
class HostCalls : public ::testing::Test {
 protected:
  HostCalls() : beneath_(memory_), faults_(static_cast<FileSystemEnv&>(beneath_)), shown_(faults_) {}
  platform::testing::MemoryEnv memory_;
  platform::FaultInjectingEnv beneath_;
  platform::FaultInjectingEnv faults_;
  Shown shown_;
};

// No errno the in-memory answers give, so a failure seen is the fault's.
constexpr int kInjected = EROFS;

TEST_F(HostCalls, EveryCallIsPassedOnAndShownBeforeAndAfter) {
  ASSERT_EQ(Rows().size(), static_cast<size_t>(HostCall::Count_));
  for (const Row& row : Rows()) {
    SCOPED_TRACE(HostCallName(row.call));
    shown_.before.clear();
    shown_.after.clear();
    faults_.ResetCalls();
    beneath_.ResetCalls();
    row.make(shown_);
    ASSERT_EQ(shown_.before.size(), 1u);
    EXPECT_EQ(shown_.before[0], row.call);
    ASSERT_EQ(shown_.after.size(), 1u);
    EXPECT_EQ(shown_.after[0].call, row.call);
    EXPECT_EQ(faults_.Calls(row.call), 1);
    EXPECT_EQ(beneath_.Calls(row.call), 1) << "not passed on";
  }
}

TEST_F(HostCalls, AFaultStrikesEveryCallThatCanFail) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(HostCallName(row.call));
    if (!HostCallCanFail(row.call)) {
      EXPECT_THROW(faults_.FailNth(row.call, 1, kInjected), std::invalid_argument);
      EXPECT_FALSE(row.make(shown_).failed);
      continue;
    }
    shown_.after.clear();
    beneath_.ResetCalls();
    faults_.FailNth(row.call, 1, kInjected);
    const Made made = row.make(shown_);
    EXPECT_TRUE(made.failed);
    EXPECT_EQ(made.error, kInjected);
    ASSERT_EQ(shown_.after.size(), 1u);
    EXPECT_TRUE(shown_.after[0].failed);
    EXPECT_EQ(shown_.after[0].error, kInjected);
    // A failing close (of either kind) still releases its descriptor
    // beneath, as on the host; every other failed call stops before it.
    const bool closes = row.call == HostCall::Close || row.call == HostCall::CloseInBackground;
    EXPECT_EQ(beneath_.Calls(row.call), closes ? 1 : 0);
  }
}

TEST(HostCallNames, EachKindHasOneNameThatAFaultTextReadsBack) {
  std::set<std::string> names;
  for (const Row& row : Rows()) {
    const std::string name = HostCallName(row.call);
    SCOPED_TRACE(name);
    EXPECT_NE(name, "?");
    EXPECT_TRUE(names.insert(name).second) << "named twice";
    EXPECT_EQ(platform::testing::HostCallNamed(name), row.call);
    platform::testing::MemoryEnv memory;
    platform::FaultInjectingEnv env(memory);
    std::string problem;
    EXPECT_EQ(platform::AddFaultsFromText(name + ":1:EIO", env, &problem), HostCallCanFail(row.call)) << problem;
  }
  EXPECT_STREQ(HostCallName(HostCall::Count_), "?");
}

}  // namespace
}  // namespace dostest
