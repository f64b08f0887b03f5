#include "tests/requests/request_counts.h"

#include <array>
#include <cstddef>
#include <map>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/host/host.h"

namespace testsupport {
namespace {

using Counts = std::array<uint64_t, static_cast<size_t>(Request::Count_)>;

// Each host's counts (a fresh host starts at 0: a new host at the address
// of one that is gone is told apart by its first reset, see ScopedHost).
std::map<const platform::Host*, Counts>& CountsByHost() {
  static std::map<const platform::Host*, Counts> counts;
  return counts;
}

}  // namespace

void CountRequest(Request request) {
  if (!platform::HostInstalled()) return;
  ++CountsByHost()[&platform::CurrentHost()][static_cast<size_t>(request)];
}

uint64_t RequestCount(Request request) {
  const auto found = CountsByHost().find(&platform::CurrentHost());
  return found == CountsByHost().end() ? 0 : found->second[static_cast<size_t>(request)];
}

void ResetRequestCounts() { CountsByHost().erase(&platform::CurrentHost()); }

}  // namespace testsupport

// The linker sends every call of these requests from another file here
// (--wrap, tests/requests/CMakeLists.txt: the mangled names are theirs); each
// is counted and passed on to the request itself (__real_...).
using platform::dos::Answer;
using platform::dos::Stamp;
using testsupport::CountRequest;
using testsupport::Request;

extern "C" {

#define DRAVELT_COUNTED_REQUEST(kind, symbol, parameters, arguments) \
  Answer __real_##symbol parameters;                                \
  Answer __wrap_##symbol parameters {                               \
    CountRequest(Request::kind);                                    \
    return __real_##symbol arguments;                               \
  }

DRAVELT_COUNTED_REQUEST(Open, _ZN8platform3dos4OpenESt17basic_string_viewIcSt11char_traitsIcEEh,
                        (std::string_view name, uint8_t mode), (name, mode))
DRAVELT_COUNTED_REQUEST(Open, _ZN8platform3dos10OpenSourceESt17basic_string_viewIcSt11char_traitsIcEEh,
                        (std::string_view name, uint8_t mode), (name, mode))
DRAVELT_COUNTED_REQUEST(Open, _ZN8platform3dos13OpenReplacingESt17basic_string_viewIcSt11char_traitsIcEEh,
                        (std::string_view name, uint8_t mode), (name, mode))
DRAVELT_COUNTED_REQUEST(Create, _ZN8platform3dos6CreateESt17basic_string_viewIcSt11char_traitsIcEEt,
                        (std::string_view name, uint16_t attribute), (name, attribute))
DRAVELT_COUNTED_REQUEST(Create, _ZN8platform3dos12CreateBackupESt17basic_string_viewIcSt11char_traitsIcEEt,
                        (std::string_view name, uint16_t attribute), (name, attribute))
DRAVELT_COUNTED_REQUEST(Read, _ZN8platform3dos4ReadEtPvt, (uint16_t handle, void* buffer, uint16_t count),
                        (handle, buffer, count))
DRAVELT_COUNTED_REQUEST(Write, _ZN8platform3dos5WriteEtPKvt, (uint16_t handle, const void* buffer, uint16_t count),
                        (handle, buffer, count))
DRAVELT_COUNTED_REQUEST(Close, _ZN8platform3dos5CloseEt, (uint16_t handle), (handle))
DRAVELT_COUNTED_REQUEST(GetStamp, _ZN8platform3dos8GetStampEtRNS0_5StampE, (uint16_t handle, Stamp & stamp),
                        (handle, stamp))
DRAVELT_COUNTED_REQUEST(SetStamp, _ZN8platform3dos8SetStampEtRKNS0_5StampE, (uint16_t handle, const Stamp& stamp),
                        (handle, stamp))

}  // extern "C"
