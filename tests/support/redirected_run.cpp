/*
 * Starts the program as a temporary StartedRun and waits on it in the same expression, so no run
 * object outlives the call.
 */
#include "tests/support/redirected_run.h"

#include "tests/support/started_run.h"

namespace testsupport {

FinishedRun RunRedirected(const std::string& program, const std::string& directory,
                          const std::vector<std::string>& arguments,
                          const std::vector<std::string>& extraEnvironment) {
  return StartedRun(program, directory, arguments, extraEnvironment, /*inheritInput=*/true).Wait();
}

}  // namespace testsupport
