// The whole program run in-process, on the installed host, with `arguments`
// as its command tail: the same entry main() runs, ended by its program end
// and the process end that follows it (standard output flushed, the line on
// standard error written: testsupport::StderrText()).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct InProcessRun {
  int status = -1;      // the exit status of the process end
  std::string escaped;  // what escaped the program instead of its exit; empty when nothing did
};

InProcessRun RunProgramInProcess(std::string_view arguments);
// The same with each of `arguments` as one argument of the command line.
InProcessRun RunProgramInProcess(const std::vector<std::string>& arguments);

}  // namespace testsupport
