/*
 * Records the state of each entry below a directory in a map keyed by path, and compares two such
 * maps. A test takes one snapshot before a run and one after, then expects the list of differences
 * to be empty.
 */
#include "tests/support/tree_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace testsupport {

TreeSnapshot SnapshotTree(const std::string& root) {
  TreeSnapshot snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    struct stat info {};
    // An entry that vanished since it was listed is left out.
    if (::lstat(path.c_str(), &info) != 0) continue;
    // Access time is not recorded, as reading the contents below may itself change it.
    EntryRecord record;
    record.mode = info.st_mode;
    record.inode = info.st_ino;
    record.modifiedSeconds = info.st_mtim.tv_sec;
    record.modifiedNanoseconds = info.st_mtim.tv_nsec;
    record.changedSeconds = info.st_ctim.tv_sec;
    record.changedNanoseconds = info.st_ctim.tv_nsec;
    if (S_ISREG(info.st_mode)) {
      record.bytes = ReadFileBytes(path);
    } else if (S_ISLNK(info.st_mode)) {
      record.bytes = std::filesystem::read_symlink(entry.path()).string();
    }
    snapshot[std::filesystem::relative(entry.path(), root).string()] = record;
  }
  return snapshot;
}

std::string TreeDifferences(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string differences;
  for (const auto& [path, record] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      differences += path + ": gone\n";
    } else if (!(found->second == record)) {
      differences += path + ": changed\n";
    }
  }
  // The first pass cannot see entries that exist only afterwards. Renaming a to b gives "a: gone"
  // and then "b: new".
  for (const auto& [path, record] : after) {
    if (before.find(path) == before.end()) differences += path + ": new\n";
  }
  return differences;
}

}  // namespace testsupport
