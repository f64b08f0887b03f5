// A run of a program with its standard output and standard error going to
// files, started in the background so that a test can act while it runs
// (send it a signal at a chosen moment) and then collect what it wrote.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/redirected_run.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class StartedRun {
 public:
  // Starts `program` with `arguments` in `directory`, with `extraEnvironment`
  // ("NAME=value") added to this process's environment; its standard input
  // is /dev/null unless `inheritInput`.
  StartedRun(const std::string& program, const std::string& directory, const std::vector<std::string>& arguments,
             const std::vector<std::string>& extraEnvironment = {}, bool inheritInput = false);
  ~StartedRun();  // kills a run that was not waited for
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;

  pid_t pid() const { return pid_; }  // 0 when it could not start
  // Waits for the end; the status is -1 when the run did not exit (a signal
  // ended it): `signal` then tells which, when given.
  FinishedRun Wait(int* signal = nullptr);

 private:
  TempDir outputs_;
  pid_t pid_ = 0;
};

}  // namespace testsupport
