// Where the end-to-end tests find the built program: the build gives its
// path in DRAVELT_BINARY.
#pragma once

#include <string>

namespace testsupport {

// The program's path, or "" when DRAVELT_BINARY is not set.
std::string ProgramPath();

}  // namespace testsupport
