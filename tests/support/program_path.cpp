/*
 * Looks the path up in the environment, keeping getenv's null away from std::string.
 */
#include "tests/support/program_path.h"

#include <cstdlib>

namespace testsupport {

std::string ProgramPath() {
  const char* path = std::getenv("DRAVELT_BINARY");
  return path != nullptr ? path : "";
}

}  // namespace testsupport
