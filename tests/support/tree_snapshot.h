// Everything a run could change in a directory tree, recorded to be
// compared afterwards: every entry's kind, bytes, inode, permission bits,
// modification and change time (to the nanosecond).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace testsupport {

struct EntryRecord {
  mode_t mode = 0;  // kind and permission bits
  ino_t inode = 0;
  int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  int64_t changedSeconds = 0, changedNanoseconds = 0;
  std::string bytes;  // a regular file's content; a link's target
  bool operator==(const EntryRecord&) const = default;
};

// Every entry under `root` by its path relative to it (links not followed).
using TreeSnapshot = std::map<std::string, EntryRecord>;
TreeSnapshot SnapshotTree(const std::string& root);

// What differs between two snapshots, one line per entry; empty when nothing does.
std::string TreeDifferences(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace testsupport
