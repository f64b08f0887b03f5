/*
 * Moves the process into directory_ on construction and back to the saved path on destruction.
 */
#include "tests/support/working_directory.h"

#include <unistd.h>

#include <climits>
#include <exception>
#include <stdexcept>

namespace testsupport {

ScratchWorkingDirectory::ScratchWorkingDirectory() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(directory_.path().c_str()) != 0) {
    throw std::runtime_error("cannot enter a scratch directory");
  }
  previous_ = cwd;
}

ScratchWorkingDirectory::~ScratchWorkingDirectory() {
  // Destructors are noexcept by default, so failure ends the process here.
  if (::chdir(previous_.c_str()) != 0) std::terminate();
}

}  // namespace testsupport
