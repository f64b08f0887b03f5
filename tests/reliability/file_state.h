// What a test compares of a name before and after a run: the kind of file,
// its identity, rights and times, and its bytes (or a link's target).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

namespace reliability {

struct FileState {
  bool exists = false;
  mode_t mode = 0;  // type and bits, of the name itself (a link is not followed)
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;
  struct timespec modified {};
  struct timespec changed {};
  std::string bytes;       // a regular file's content
  std::string linkTarget;  // a symbolic link's target

  bool IsRegular() const { return exists && S_ISREG(mode); }
  // The same file, untouched: identity, rights, times and content.
  bool operator==(const FileState& other) const;
  // The same, but for the change time (which a second name given and taken
  // back again moves on).
  FileState WithoutChangeTime() const {
    FileState copy = *this;
    copy.changed = {};
    return copy;
  }
};

FileState StateOf(const std::string& path);
std::ostream& operator<<(std::ostream& out, const FileState& state);

// Every name in `directory` but "." and "..", sorted.
std::vector<std::string> NamesIn(const std::string& directory);

// Sets a file's modification (and access) time to `secondsAgo` before now.
void MakeOlder(const std::string& path, long secondsAgo);

}  // namespace reliability
