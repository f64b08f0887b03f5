// The contents of a small file system as plain data: files and directories
// by inode number, each directory a table of names. It is what an in-memory
// environment works on, what a simulated power loss leaves on the disk, and
// what the next boot starts from.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace platform::testing {

// The parts of a path between its separators ("/a//b/" gives "a", "b").
std::vector<std::string> ComponentsOf(const std::string& path);

struct Node {
  bool directory = false;
  std::string data;                          // a file's bytes
  std::map<std::string, uint64_t> entries;   // a directory's names and their inodes
  mode_t mode = 0644;                        // permission bits, set-id and sticky bits (07777)
  uid_t owner = 0;
  gid_t group = 0;
  struct timespec modified {};
  struct timespec changed {};
};

struct FileTree {
  static constexpr uint64_t kRoot = 1;

  std::map<uint64_t, Node> nodes;
  uint64_t nextInode = kRoot + 1;

  // A tree with nothing but the root directory, owned by `owner`, all its
  // stamps `stamp`; the files added later take the same owner and stamp.
  FileTree(uid_t owner, gid_t group, struct timespec stamp);

  // Adds a directory, or a file with `bytes`, at an absolute path, and every
  // directory above it that is missing. Answers the new inode.
  uint64_t AddDirectory(const std::string& path);
  uint64_t AddFile(const std::string& path, std::string bytes, mode_t mode = 0644);
  // Another name for the file at `existing`.
  void AddLink(const std::string& path, const std::string& existing);

  // The node an absolute path names (no "." or ".." in it), or nullptr.
  const Node* Find(const std::string& path) const;
  // The inode an absolute path names, 0 when none.
  uint64_t InodeAt(const std::string& path) const;
  // How many directory entries name `inode`.
  int LinksTo(uint64_t inode) const;
  // The directory that holds the directory `inode` (the root for the root).
  uint64_t ParentOf(uint64_t inode) const;

  // Removes every node no name reaches from the root, as the check of a
  // file system at boot reclaims them (their numbers stay used).
  void DropUnreachable();

  // Every name reachable from the root with its inode, attributes and bytes,
  // one line each in name order: equal texts are equal trees for anything
  // the program can see (change times aside, which no run carries over).
  std::string Describe() const;
  // Every absolute path of a file reachable from the root, in name order.
  std::vector<std::string> FilePaths() const;

 private:
  uint64_t AddNode(const std::string& path, Node node);

  uid_t owner_;
  gid_t group_;
  struct timespec stamp_;
};

}  // namespace platform::testing
