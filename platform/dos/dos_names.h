// DOS names to host paths: drive prefix, both separators, and a
// case-insensitive lookup of every component.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos::names {

constexpr uint8_t kDriveC = 2;  // the only drive, also the current one

struct HostPath {
  bool valid = false;  // false: the name is on a drive this host does not have
  std::string path;
  bool lastFoundIgnoringCase = false;  // the last part stands on the host in another case
  bool everyPartAsSpelled = true;      // no part was found in another case
};

// The host path a DOS name denotes. Each component is taken as spelled when a
// file of exactly that name exists, else the first name in the directory (in
// byte order) that matches it ignoring case, else as spelled (a new file).
HostPath ToHostPath(std::string_view name);

// The host path a create of `name` makes or reuses. A last part that exists
// only in another case is reused only when the listing last opened for
// copying was itself found in another case; otherwise the file is created
// as spelled, so a case variant beside it is never taken for it.
HostPath ToCreatePath(std::string_view name);
// Whether the listing last opened for copying was found in another case.
void NoteListingLookup(const HostPath& listing);

// The names in the directory that holds `path` (false when it cannot be
// listed).
bool EntriesBeside(const std::string& path, std::vector<std::string>& entries);

// The directory part of a host path ("." for a bare relative name).
std::string DirectoryOf(const std::string& path);
// The last part of a host path (empty when it ends with a separator).
std::string FileNameOf(const std::string& path);

// True when the directory that would hold `path` is missing.
bool DirectoryOnTheWayMissing(const std::string& path);

}  // namespace platform::dos::names
