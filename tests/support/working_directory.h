// A temporary directory that is the process's working directory while it
// lives (the program names its files relative to it); the previous working
// directory comes back afterwards.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace testsupport {

class ScratchWorkingDirectory {
 public:
  ScratchWorkingDirectory();
  ~ScratchWorkingDirectory();
  ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
  ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

  const std::string& path() const { return directory_.path(); }
  std::string File(std::string_view name) const { return directory_.File(name); }

 private:
  TempDir directory_;
  std::string previous_;
};

}  // namespace testsupport
