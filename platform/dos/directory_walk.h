// Reaching a directory one name at a time from the root or the current
// directory, each step relative to the descriptor of the step before, so
// the directory reached is the one every step looked at: a name on the way
// exchanged for a link meanwhile is either seen and judged, or not reached.
#pragma once

#include <string>

#include "platform/dos/descriptor.h"

namespace platform::dos::walk {

// Opens the directory `path` (a host path, "." for the current directory).
// A symbolic link on the way is followed only when its owner is the
// process's user or the owner of the directory it leads to, as for the
// listing's own name, or root; otherwise EACCES. Answers the descriptor, or one that
// is not open with *error set.
Descriptor OpenDirectory(const std::string& path, int* error);

// Another descriptor of the directory open as `directory`, reached through
// it (no name is looked up again).
Descriptor Reopen(int directory, int* error);

}  // namespace platform::dos::walk
