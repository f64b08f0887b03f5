// One change of a file system as the disk receives it: a change of a file's
// bytes or attributes, or of a directory's entries. The in-memory
// environment makes every change it is asked for as one of these, so the
// tree a run sees and the trees a power loss may leave are built by the same
// code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/dos/testing/file_tree.h"

namespace platform::testing {

struct DiskOperation {
  enum class Kind {
    Write,          // bytes at an offset (the file grows as needed)
    Truncate,       // the file cut or grown to a length
    SetAttributes,  // permission bits, owner and group
    SetModified,    // the modification time
    AddEntry,       // a name for an inode (a new file, made with it, or a link)
    RemoveEntry,    // a name taken away
    RenameEntry,    // a name moved over another in the same directory
    SwapEntries,    // two names of one directory swap the files they name
  };

  Kind kind = Kind::Write;
  // The file changed, or for the entry kinds the directory whose names change.
  uint64_t inode = 0;
  // When the change was made: the stamp it gives the file or directory.
  struct timespec time {};

  off_t offset = 0;               // Write: where; Truncate: the new length
  std::string bytes = {};         // Write
  mode_t mode = 0;                // SetAttributes
  uid_t owner = 0;                // SetAttributes
  gid_t group = 0;                // SetAttributes
  struct timespec modified {};    // SetModified
  std::string name = {};          // the entry kinds: the name made, removed or moved
  std::string to = {};            // RenameEntry: the name it is moved over; SwapEntries: the other name
  uint64_t target = 0;            // AddEntry: the inode named
  std::optional<Node> created = {};  // AddEntry of a new file: that file as it was made

  // Whether the change is to a directory's names (made durable by the
  // directory's fsync) rather than to a file (made durable by the file's).
  bool ChangesEntries() const;
  // Makes the change in `tree`. A change whose earlier context is missing
  // there (a rename of a name that is not in the directory) changes nothing;
  // a change to a file whose making is missing changes a file no name reaches.
  void ApplyTo(FileTree& tree) const;
  // For failure messages: "write 512 bytes at 0 to #7", "rename A -> B in #1".
  std::string Describe() const;
};

}  // namespace platform::testing
