// Runs a program (no shell in between) with its standard output and
// standard error going to files, for end-to-end tests of redirected runs.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct FinishedRun {
  int status = -1;     // exit status; -1 when it could not start or did not exit
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `program` with `arguments` in `directory`, with `extraEnvironment`
// ("NAME=value") added to this process's environment. The output files live
// outside `directory` (which may be a full disk).
FinishedRun RunRedirected(const std::string& program, const std::string& directory,
                          const std::vector<std::string>& arguments,
                          const std::vector<std::string>& extraEnvironment = {});

}  // namespace testsupport
