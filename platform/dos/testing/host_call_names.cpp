/*
 * Builds one table of names and can-fail flags from host_calls.def and answers lookups both ways
 * from it, using a call's enum value as the index of its row.
 */
#include "platform/dos/testing/host_call_names.h"

#include <iterator>
#include <string_view>

namespace platform::testing {
namespace {

struct Kind {
  const char* name;
  bool canFail;
};

// The table's tracking tags, pasted behind a k, become the canFail value.
constexpr bool kSure = false;
constexpr bool kPlain = true;
constexpr bool kOwn = true;

constexpr Kind kKinds[] = {
#define HOST_CALL(Name, text, Result, Parameters, Arguments, subject, tracking) {text, k##tracking},
#include "platform/dos/host_calls.def"
#undef HOST_CALL
};
static_assert(std::size(kKinds) == static_cast<size_t>(HostCall::Count_));

// Count_ is itself turned away, being one past the last row.
bool IsCall(HostCall call) { return call >= HostCall{} && call < HostCall::Count_; }

}  // namespace

const char* HostCallName(HostCall call) { return IsCall(call) ? kKinds[static_cast<size_t>(call)].name : "?"; }

std::optional<HostCall> HostCallNamed(std::string_view name) {
  for (size_t kind = 0; kind < std::size(kKinds); ++kind) {
    if (name == kKinds[kind].name) return static_cast<HostCall>(kind);
  }
  return std::nullopt;
}

bool HostCallCanFail(HostCall call) { return IsCall(call) && kKinds[static_cast<size_t>(call)].canFail; }

}  // namespace platform::testing
