/*
 * Looks up paths in the environment at each call and gives an empty string when there is none.
 */
#include "tests/support/program_path.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace testsupport {

std::string ProgramPath() {
  const char* path = std::getenv("DRAVELT_BINARY");
  return path != nullptr ? path : "";
}

// The first directory in PATH order with an executable `name` wins; empty entries are skipped.
std::string ToolOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (!directory.empty() && ::access((directory + "/" + name).c_str(), X_OK) == 0) return directory + "/" + name;
  }
  return "";
}

}  // namespace testsupport
