/*
 * Makes one recorded change in an in-memory file tree, or puts it into words for a failure
 * message. ApplyTo divides on ChangesEntries: for entry changes `inode` is a directory whose names
 * are edited, for the rest it is the file whose bytes or attributes change. Every stamp comes from
 * the operation and none from a clock, so replaying the same operations in the same order on equal
 * trees gives equal trees.
 */
#include "platform/dos/testing/disk_operation.h"

#include <algorithm>
#include <cstdio>

namespace platform::testing {

bool DiskOperation::ChangesEntries() const {
  return kind == Kind::AddEntry || kind == Kind::RemoveEntry || kind == Kind::RenameEntry ||
         kind == Kind::SwapEntries;
}

void DiskOperation::ApplyTo(FileTree& tree) const {
  if (ChangesEntries()) {
    Node& directory = tree.nodes[inode];
    switch (kind) {
      case Kind::AddEntry:
        // A node already in the tree keeps its bytes and times; only the name is added then, as
        // for a link.
        if (created && tree.nodes.count(target) == 0) {
          // A new file carries the stamp of its making.
          Node& made = tree.nodes[target] = *created;
          made.modified = made.changed = time;
        }
        // Keeps nextInode above the number just named: target 7 lifts a nextInode of 5 to 8 and
        // leaves one of 12 alone.
        tree.nextInode = std::max(tree.nextInode, target + 1);
        directory.entries[name] = target;
        break;
      case Kind::RemoveEntry: directory.entries.erase(name); break;
      case Kind::RenameEntry: {
        const auto from = directory.entries.find(name);
        // Leaves before the directory is stamped below, so a rename that moves nothing does not
        // touch its times.
        if (from == directory.entries.end() || name == to) return;
        const uint64_t moved = from->second;
        directory.entries.erase(from);
        // An entry already at `to` is overwritten; the inode it named loses this name, but its
        // node stays in the tree.
        directory.entries[to] = moved;
        // The file renamed is changed too, as the host's file systems stamp it.
        if (const auto file = tree.nodes.find(moved); file != tree.nodes.end()) file->second.changed = time;
        break;
      }
      case Kind::SwapEntries: {
        const auto one = directory.entries.find(name);
        const auto other = directory.entries.find(to);
        if (one == directory.entries.end() || other == directory.entries.end()) return;
        std::swap(one->second, other->second);
        for (const uint64_t swapped : {one->second, other->second}) {
          if (const auto file = tree.nodes.find(swapped); file != tree.nodes.end()) file->second.changed = time;
        }
        break;
      }
      default: break;
    }
    directory.modified = directory.changed = time;
    return;
  }
  // A file whose making is not in the tree keeps its number all the same,
  // so no file made later takes it.
  tree.nextInode = std::max(tree.nextInode, inode + 1);
  Node& file = tree.nodes[inode];
  switch (kind) {
    case Kind::Write: {
      const auto at = static_cast<size_t>(offset);
      // Grown first, since replace needs its start inside the data: 4 bytes at 20 in a 10-byte
      // file make it 24 long, with zeros from 10 to 19.
      if (file.data.size() < at + bytes.size()) file.data.resize(at + bytes.size());
      file.data.replace(at, bytes.size(), bytes);
      file.modified = time;
      break;
    }
    case Kind::Truncate:
      file.data.resize(static_cast<size_t>(offset));
      file.modified = time;
      break;
    case Kind::SetAttributes:
      file.mode = mode;
      file.owner = owner;
      file.group = group;
      break;
    case Kind::SetModified: file.modified = modified; break;
    default: break;
  }
  // Reached by every change to a file, so setting the modification time still stamps `changed`
  // with the operation's own time.
  file.changed = time;
}

std::string DiskOperation::Describe() const {
  const std::string where = " #" + std::to_string(inode);
  char octal[16];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
  switch (kind) {
    case Kind::Write:
      return "write " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset) + " to" + where;
    case Kind::Truncate: return "cut" + where + " to " + std::to_string(offset) + " bytes";
    case Kind::SetAttributes:
      return "mode " + std::string(octal) + " owner " + std::to_string(owner) + ":" + std::to_string(group) + " of" + where;
    case Kind::SetModified: return "stamp of" + where;
    case Kind::AddEntry: return "name " + name + " -> #" + std::to_string(target) + " in" + where;
    case Kind::RemoveEntry: return "remove " + name + " in" + where;
    case Kind::RenameEntry: return "rename " + name + " -> " + to + " in" + where;
    case Kind::SwapEntries: return "swap " + name + " <-> " + to + " in" + where;
  }
  return "?";
}

}  // namespace platform::testing
