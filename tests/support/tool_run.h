// Runs a tool to its end: its standard input from /dev/null, its standard
// output collected, its standard error appended to a file.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ToolRun {
  int status = -1;     // the exit status; -1 when it could not run or did not exit
  std::string output;  // what it wrote to standard output
};

// `argv[0]` is looked up in PATH; `environment` is the whole environment.
ToolRun RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const std::string& errorFile);

}  // namespace testsupport
