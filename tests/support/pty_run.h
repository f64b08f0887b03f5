// Runs a program with its standard output on a pseudo-terminal and gives
// back every byte it wrote there, untranslated (no CR added before LF).
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct TerminalRun {
  int status = -1;     // exit status; -1 when it could not start or did not exit
  std::string output;  // the bytes written to the terminal
};

// `program` with `arguments` in `directory`, standard input and error on
// /dev/null, the environment this process's with `environment` ("NAME=value",
// "NAME=" for empty) put first and `unset` names removed. The terminal is 80x25.
TerminalRun RunOnTerminal(const std::string& program, const std::string& directory,
                          const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                          const std::vector<std::string>& unset = {});

}  // namespace testsupport
