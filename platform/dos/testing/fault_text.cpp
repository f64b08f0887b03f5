/*
 * Turns a comma-separated fault text into calls on a FaultInjectingEnv's setters.
 * AddFaultsFromText runs every entry through AddFault twice, first against a throwaway environment
 * and then against the caller's, so a malformed entry late in the text leaves the caller's
 * untouched. AddFault cuts off the path part, splits the remainder at colons and picks the setter
 * from the first field and a trailing plus sign.
 */
#include "platform/dos/testing/fault_text.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/dos/testing/host_call_names.h"

namespace platform {
namespace {

struct Named {
  std::string_view name;
  int value;
};

constexpr Named kErrors[] = {
    {"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"ENAMETOOLONG", ENAMETOOLONG}, {"EACCES", EACCES},
    {"EPERM", EPERM},   {"EISDIR", EISDIR},   {"EMFILE", EMFILE},             {"ENFILE", ENFILE},
    {"ETXTBSY", ETXTBSY}, {"EBUSY", EBUSY},   {"ENOSPC", ENOSPC},             {"EDQUOT", EDQUOT},
    {"EFBIG", EFBIG},   {"EROFS", EROFS},     {"ENXIO", ENXIO},               {"ENODEV", ENODEV},
    {"ENOMEDIUM", ENOMEDIUM}, {"EMEDIUMTYPE", EMEDIUMTYPE}, {"EIO", EIO},     {"EINVAL", EINVAL},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"EWOULDBLOCK", EWOULDBLOCK},
};

template <size_t N>
std::optional<int> Lookup(const Named (&table)[N], std::string_view name) {
  for (const Named& entry : table) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

// Takes digits only, with no sign or blank. The limit of nine digits keeps the value at
// 999,999,999 or less, so the callers' casts to int cannot overflow.
std::optional<long> Number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  return value;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept: "a,,b" gives
// three, and an empty text gives one.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Adds one KIND:N[+]:WHAT[@TEXT] entry to `env` ("buffered": sets
// `*buffered`); false when it is malformed.
bool AddFault(std::string_view entry, FaultInjectingEnv& env, bool* buffered) {
  if (entry == "buffered") {
    if (buffered != nullptr) *buffered = true;
    return true;
  }
  std::string part;
  // Cut off before the split at colons, so the path text may itself hold colons; a comma would
  // already have ended the entry.
  const size_t at = entry.find('@');
  if (at != std::string_view::npos) {
    part = std::string(entry.substr(at + 1));
    entry = entry.substr(0, at);
  }
  const std::vector<std::string_view> fields = Split(entry, ':');
  if (fields.size() != 3) return false;
  // "N+": from the nth call on, every one.
  const bool fromThenOn = fields[1].ends_with('+');
  const std::optional<long> nth = Number(fromThenOn ? fields[1].substr(0, fields[1].size() - 1) : fields[1]);
  if (!nth || *nth < 1) return false;
  if (fields[0] == "slowread") {
    if (fromThenOn) return false;
    const std::optional<long> milliseconds = Number(fields[2]);
    if (!milliseconds || *milliseconds < 1) return false;
    env.SlowReadsFrom(static_cast<int>(*nth), static_cast<int>(*milliseconds), part);
    return true;
  }
  if (fields[0] == "shortwrite") {
    const std::optional<long> bytes = Number(fields[2]);
    // Zero is allowed here: a short write may put down nothing at all.
    if (!bytes) return false;
    if (fromThenOn) {
      env.ShortWriteFrom(static_cast<int>(*nth), static_cast<size_t>(*bytes), part);
    } else {
      env.ShortWriteNth(static_cast<int>(*nth), static_cast<size_t>(*bytes), part);
    }
    return true;
  }
  std::optional<int> error = Lookup(kErrors, fields[2]);
  if (!error) {
    const std::optional<long> number = Number(fields[2]);
    // Zero is refused, since the environment reads error 0 as a short write.
    if (number && *number > 0) error = static_cast<int>(*number);
  }
  if (!error) return false;
  const std::optional<HostCall> call = testing::HostCallNamed(fields[0]);
  // Tested here so that a call that cannot fail is reported as a malformed entry; FailNth would
  // throw for it.
  if (!call || !testing::HostCallCanFail(*call)) return false;
  if (fromThenOn) {
    env.FailFrom(*call, static_cast<int>(*nth), *error, part);
  } else {
    env.FailNth(*call, static_cast<int>(*nth), *error, part);
  }
  return true;
}

}  // namespace

bool AddFaultsFromText(const std::string& text, FaultInjectingEnv& env, std::string* problem, bool* buffered) {
  if (text.empty()) return false;
  FaultInjectingEnv candidate(PosixEnv());  // checked whole before `env` gets any of it
  for (std::string_view entry : Split(text, ',')) {
    if (entry.empty()) continue;
    // No `buffered` is passed in the trial pass, so a text refused later has not set the caller's
    // flag.
    if (!AddFault(entry, candidate, nullptr)) {
      if (problem != nullptr) *problem = "bad fault entry: " + std::string(entry);
      return false;
    }
  }
  for (std::string_view entry : Split(text, ',')) {
    // The result can be ignored, as the same entry passed the same checks above. `*buffered` is
    // only ever set to true, so the caller gives it its starting value.
    if (!entry.empty()) AddFault(entry, env, buffered);
  }
  return true;
}

}  // namespace platform
