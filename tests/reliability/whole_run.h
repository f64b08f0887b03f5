// One whole run of the program in-process, with a chosen file-system
// environment beneath its DOS layer, on the in-memory display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/host_fs.h"
#include "platform/host/file_system_stack.h"

namespace reliability {

struct RunResult {
  int status = -1;      // the exit status given to the program end
  std::string escaped;  // what escaped the program instead of its exit; empty when nothing did
};

// Runs dravelt with `arguments` as its command line in the current working
// directory, on a fresh host (the innermost test host, renewed) with `env`
// as its file system beneath `caches` and its console on the display
// (standard output not redirected). The channels the run left open are
// closed after it.
RunResult RunWholeProgram(std::string_view arguments, platform::FileSystemEnv& env,
                          const platform::Caches& caches = platform::ShippedCaches());
// The same with a command line of several arguments (each one a name).
RunResult RunWholeProgram(const std::vector<std::string>& arguments, platform::FileSystemEnv& env,
                          const platform::Caches& caches = platform::ShippedCaches());

}  // namespace reliability
