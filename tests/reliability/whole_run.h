// One whole run of the program in-process, with a chosen file-system
// environment beneath its DOS layer, on the in-memory display.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/host_fs.h"
#include "tests/support/temp_dir.h"

namespace reliability {

struct RunResult {
  int status = -1;      // the exit status given to the program end
  std::string escaped;  // what escaped the program instead of its exit; empty when nothing did
};

// Runs dravelt with `arguments` as its command line in the current working
// directory, its console on the display (standard output not redirected).
// Every piece of program-wide state is put back to its start first, and
// the DOS layer is given back its real environment afterwards.
RunResult RunWholeProgram(std::string_view arguments, platform::FileSystemEnv& env);

// A fresh temporary directory, the working directory while it lives.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string File(std::string_view name) const { return directory_.File(name); }

 private:
  testsupport::TempDir directory_;
  std::string previous_;
};

}  // namespace reliability
