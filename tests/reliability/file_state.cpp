/*
 * Turns whatever a path names into a plain value that tests can compare and print. StateOf fills
 * the fields, operator== compares them and operator<< sums them up for a failure message. Two
 * helpers list a directory and move a file's times back.
 */
#include "tests/reliability/file_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace reliability {
namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FileState::operator==(const FileState& other) const {
  // Two states of absent names are equal, since StateOf then leaves the other fields at their
  // defaults.
  return exists == other.exists && mode == other.mode && device == other.device && inode == other.inode &&
         owner == other.owner && group == other.group && links == other.links &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed) && bytes == other.bytes &&
         linkTarget == other.linkTarget;
}

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat info {};
  // Any failure counts as nothing there, a directory that denies access as much as a missing name.
  if (::lstat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  state.mode = info.st_mode;
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.owner = info.st_uid;
  state.group = info.st_gid;
  state.links = info.st_nlink;
  state.modified = info.st_mtim;
  state.changed = info.st_ctim;
  // Reading may move the access time, which is not a field here, so taking a state does not upset
  // a later comparison.
  if (S_ISREG(info.st_mode)) state.bytes = testsupport::ReadFileBytes(path);
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    // readlink adds no terminating null; only the returned length says where the target ends.
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length > 0) state.linkTarget.assign(target, static_cast<size_t>(length));
  }
  return state;
}

std::ostream& operator<<(std::ostream& out, const FileState& state) {
  if (!state.exists) return out << "(nothing)";
  out << "mode " << std::oct << state.mode << std::dec << ", inode " << state.inode << ", owner " << state.owner
      << ":" << state.group << ", links " << state.links << ", modified " << state.modified.tv_sec << "."
      << state.modified.tv_nsec << ", changed " << state.changed.tv_sec << "." << state.changed.tv_nsec;
  if (S_ISLNK(state.mode)) out << ", link to " << state.linkTarget;
  if (S_ISREG(state.mode)) out << ", " << state.bytes.size() << " bytes";
  return out;
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  // readdir promises no order, so sorting is what lets a caller compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void MakeOlder(const std::string& path, long secondsAgo) {
  const struct timespec when = {::time(nullptr) - secondsAgo, 0};
  // Access time first, then modification time. The call itself moves the change time to now, so a
  // state taken earlier no longer matches.
  const struct timespec times[2] = {when, when};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot age " + path);
  }
}

}  // namespace reliability
