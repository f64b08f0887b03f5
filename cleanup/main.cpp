#include <cstdio>
#include <cstdlib>
#include <string>

#include "cleanup/entry.h"
#include "cleanup/state.h"
#include "platform/dos/fault_env.h"
#include "platform/process/process.h"
#include "platform/video/presenter.h"
#include "platform/video/video.h"

namespace {

// For reliability tests of the built program: DRAVELT_FAULTS makes chosen
// host calls fail (syntax in platform/dos/fault_env.h). A value that cannot
// be read stops the program before it touches any file.
bool InstallFaultsForTests() {
  if (std::getenv("DRAVELT_FAULTS") == nullptr) return true;
  std::string problem;
  if (platform::InstallFaultsFromEnvironment(&problem) || problem.empty()) return true;
  std::fprintf(stderr, "dravelt: DRAVELT_FAULTS: %s\n", problem.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InstallFaultsForTests()) return cleanup::kExitFailed;
  platform::process::SetArguments(argc, argv);
  platform::video::Reset();
  try {
    cleanup::ProgramEntry();
  } catch (const platform::process::ProgramExit& exit) {
    platform::presenter::Stop();
    platform::process::FlushStdout();
    return exit.code;
  }
  return cleanup::kExitFailed;  // the entry always ends through ProgramExit
}
