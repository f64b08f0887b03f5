// Name resolution for the channel opens: checks a file name and gives its
// full path in one canonical spelling, so that two names of one file compare
// equal. The DOS requests themselves are always given the name as spelled.
#pragma once

#include <string>
#include <string_view>

namespace files {

inline constexpr size_t kLongestPathComponent = 255;
inline constexpr size_t kLongestPath = 4095;

// The full path of `name`: drive, colon, and every directory and the file
// after a backslash, letters upper-cased, "." and ".." worked out
// ("C:\TMP\DIR20.TXT"). Raises 52 for an empty name, 68 for a relative name
// on an unknown drive, 64 for a name the host cannot take or that holds a
// wildcard in its last part.
std::string ResolveName(std::string_view name);

// Raises 64, as ResolveName does, for a name whose characters no channel
// takes: a control byte, a colon other than the drive's, a wildcard in its
// last part. Asks nothing of the system.
void CheckNameCharacters(std::string_view name);

}  // namespace files
