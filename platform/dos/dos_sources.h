// What an open for reading may find behind a name, and how the listing's
// name is opened when it is a symbolic link.
#pragma once

#include <sys/stat.h>

#include <string>

namespace platform::dos::sources {

// What an open accepts behind the name (a directory is refused by every open).
enum class Accepts {
  AnyFile,       // opens for writing: whatever the host opens
  FileOrStream,  // a channel's input: a regular file, a FIFO or a socket
  RegularFile,   // a file to be copied: a regular file only
};

enum class Verdict { Admitted, Refused, HostFailed };

// Checks a descriptor opened non-blocking (for reading) against what its open
// accepts. An admitted FIFO or socket is made to block on reads again, and a
// FIFO that no writer has opened yet is waited for, so that reading it gives
// what the writer sends rather than an immediate end. HostFailed: *error holds
// the errno of the call that failed.
Verdict Check(int fd, const struct stat& info, Accepts accepts, int* error);

// A socket cannot be opened by name (the host answers ENXIO). When `path`
// denotes one: for a channel's read, the descriptor of it that this process was given
// as standard input, output or error (so a list file may be /dev/stdin when
// that is a socket), duplicated; otherwise -1 with EACCES. A path that is no
// socket keeps the ENXIO.
int OpenSocketByName(const std::string& path, bool reading, int* error);

// Opens `path` with `flags` without following a symbolic link at its last
// component; a link there is followed only when its owner is this process's
// user or the owner of the file it leads to, and it stayed the same link
// while it was followed. Otherwise -1 with EACCES; other failures as the host
// gives them.
int OpenThroughTrustedLink(const std::string& path, int flags, int* error);

}  // namespace platform::dos::sources
