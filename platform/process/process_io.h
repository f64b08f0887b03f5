// The process's input and output as the program sees them. One instance
// lives in the installed platform::Host.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

struct ProcessIo {
  std::string commandTail;              // the arguments joined by single blanks
  std::vector<std::string> arguments;   // the arguments after the program name, one by one
  bool stdoutIsConsole = false;  // standard output is the console (a terminal)
  std::string pendingStdout;     // bytes waiting for standard output
  // Where standard output's bytes go when flushed; empty: write(2) to fd 1.
  std::function<void(std::string_view bytes)> stdoutSink;
};

}  // namespace platform::process
