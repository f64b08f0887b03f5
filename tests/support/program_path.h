// Where the end-to-end tests find the built program (the build gives its
// path in DRAVELT_BINARY) and the host's tools they drive it with.
#pragma once

#include <string>

namespace testsupport {

// The program's path, or "" when DRAVELT_BINARY is not set.
std::string ProgramPath();

// The path of the host's tool `name` found on PATH, or "" when none is.
std::string ToolOnPath(const std::string& name);

}  // namespace testsupport
