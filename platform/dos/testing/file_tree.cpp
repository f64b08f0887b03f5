/*
 * Builds and queries a file system held as a map from inode number to node. A path is cut into
 * components and followed from the root through each directory's entries, and InodeAt does this
 * walk for the other members that take a path. AddDirectory and AddFile both end in AddNode, which
 * calls AddDirectory again for a missing parent. Names and nodes are separate: a node with no name
 * left stays in the map until DropUnreachable sweeps it.
 */
#include "platform/dos/testing/file_tree.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace platform::testing {

// Empty parts are skipped, so "/" gives no components at all and InodeAt answers the root for it.
std::vector<std::string> ComponentsOf(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

namespace {

// "/a/b" gives "/a"; "/a" and a bare "a" both give "/".
std::string ParentPathOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is the
// name.
std::string LastComponentOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

FileTree::FileTree(uid_t owner, gid_t group, struct timespec stamp) : owner_(owner), group_(group), stamp_(stamp) {
  Node root;
  root.directory = true;
  root.mode = 0755;
  root.owner = owner;
  root.group = group;
  root.modified = root.changed = stamp;
  nodes[kRoot] = std::move(root);
}

// The recursion through AddDirectory climbs until a prefix exists and ends at the root at the
// latest. With a file at "/f", adding "/f/x/y" climbs to "/f" and throws there.
uint64_t FileTree::AddNode(const std::string& path, Node node) {
  const std::string parentPath = ParentPathOf(path);
  uint64_t parent = InodeAt(parentPath);
  if (parent == 0) parent = AddDirectory(parentPath);
  if (!nodes.at(parent).directory) throw std::logic_error(parentPath + " is no directory");
  // Owner and stamps set by the caller are overwritten here; only kind, data and mode are kept.
  node.owner = owner_;
  node.group = group_;
  node.modified = node.changed = stamp_;
  const uint64_t inode = nextInode++;
  nodes[inode] = std::move(node);
  // A name already in use is pointed at the new node; the old node stays in the map.
  nodes.at(parent).entries[LastComponentOf(path)] = inode;
  return inode;
}

uint64_t FileTree::AddDirectory(const std::string& path) {
  // Answers a file's inode too when the path names one; AddNode makes the directory check.
  if (const uint64_t existing = InodeAt(path); existing != 0) return existing;
  Node directory;
  directory.directory = true;
  directory.mode = 0755;
  return AddNode(path, std::move(directory));
}

uint64_t FileTree::AddFile(const std::string& path, std::string bytes, mode_t mode) {
  Node file;
  file.data = std::move(bytes);
  file.mode = mode;
  return AddNode(path, std::move(file));
}

// Adds a name and no node. Unlike AddNode, it creates no missing directories.
void FileTree::AddLink(const std::string& path, const std::string& existing) {
  const uint64_t inode = InodeAt(existing);
  const uint64_t parent = InodeAt(ParentPathOf(path));
  if (inode == 0 || parent == 0) throw std::logic_error("no file " + existing + " or no directory for " + path);
  nodes.at(parent).entries[LastComponentOf(path)] = inode;
}

// Zero can mean "none" because numbering starts at kRoot, which is 1.
uint64_t FileTree::InodeAt(const std::string& path) const {
  uint64_t inode = kRoot;
  for (const std::string& part : ComponentsOf(path)) {
    const Node& directory = nodes.at(inode);
    if (!directory.directory) return 0;
    const auto entry = directory.entries.find(part);
    if (entry == directory.entries.end()) return 0;
    inode = entry->second;
  }
  return inode;
}

const Node* FileTree::Find(const std::string& path) const {
  const uint64_t inode = InodeAt(path);
  if (inode == 0) return nullptr;
  // InodeAt does not check that the last number it reads has a node, so that is checked here.
  const auto found = nodes.find(inode);
  return found == nodes.end() ? nullptr : &found->second;
}

int FileTree::LinksTo(uint64_t inode) const {
  int links = 0;
  for (const auto& [number, node] : nodes) {
    for (const auto& [name, target] : node.entries) links += target == inode ? 1 : 0;
  }
  return links;
}

uint64_t FileTree::ParentOf(uint64_t inode) const {
  for (const auto& [number, node] : nodes) {
    for (const auto& [name, target] : node.entries) {
      if (target == inode) return number;
    }
  }
  return kRoot;
}

void FileTree::DropUnreachable() {
  std::set<uint64_t> reached{kRoot};
  std::vector<uint64_t> pending{kRoot};
  while (!pending.empty()) {
    const Node& node = nodes.at(pending.back());
    pending.pop_back();
    for (const auto& [name, target] : node.entries) {
      // A file with two names is queued once, as the second insert reports it already present.
      if (reached.insert(target).second) pending.push_back(target);
    }
  }
  std::erase_if(nodes, [&reached](const auto& node) { return reached.count(node.first) == 0; });
}

std::string FileTree::Describe() const {
  std::string text;
  // Depth first from the root; directories cannot form a cycle here.
  struct Pending {
    std::string path;
    uint64_t inode;
  };
  std::vector<Pending> pending{{"", kRoot}};
  while (!pending.empty()) {
    // Copied, because pop_back destroys the element.
    const Pending at = pending.back();
    pending.pop_back();
    const Node& node = nodes.at(at.inode);
    char attributes[128];
    std::snprintf(attributes, sizeof attributes, " #%llu %s%04o %u:%u %lld.%09ld", static_cast<unsigned long long>(at.inode),
                  node.directory ? "d" : "-", static_cast<unsigned>(node.mode), static_cast<unsigned>(node.owner),
                  static_cast<unsigned>(node.group), static_cast<long long>(node.modified.tv_sec), node.modified.tv_nsec);
    text += (at.path.empty() ? "/" : at.path) + attributes;
    if (node.directory) {
      text += '\n';
      // Pushed in reverse so names come out in order.
      for (auto entry = node.entries.rbegin(); entry != node.entries.rend(); ++entry) {
        pending.push_back({at.path + "/" + entry->first, entry->second});
      }
    } else {
      // The size ahead of the raw bytes tells where they end, even if they hold newlines.
      text += " " + std::to_string(node.data.size()) + " bytes:" + node.data + "\n";
    }
  }
  return text;
}

std::vector<std::string> FileTree::FilePaths() const {
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, uint64_t>> pending{{"", kRoot}};
  while (!pending.empty()) {
    const auto [path, inode] = pending.back();
    pending.pop_back();
    const Node& node = nodes.at(inode);
    if (!node.directory) {
      paths.push_back(path);
      continue;
    }
    for (const auto& [name, target] : node.entries) pending.emplace_back(path + "/" + name, target);
  }
  // Sorts whole paths, so "/a.x" comes before "/a/b", whereas Describe lists the contents of "/a"
  // first.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace platform::testing
