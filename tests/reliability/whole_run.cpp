#include "tests/reliability/whole_run.h"

#include <unistd.h>

#include <climits>
#include <exception>
#include <stdexcept>

#include "cleanup/entry.h"
#include "files/channels.h"
#include "base/raised_error.h"
#include "platform/dos/dos.h"
#include "platform/process/process.h"
#include "platform/video/video.h"

namespace reliability {

RunResult RunWholeProgram(std::string_view arguments, platform::FileSystemEnv& env) {
  platform::video::Reset();
  platform::video::SetDelaysSleep(false);
  platform::dos::Reset();  // also puts the real environment back: set ours after it
  platform::SetEnv(&env);
  platform::process::SetStdoutIsConsole(true);
  platform::process::CaptureStdout(true);
  platform::process::ClearCapturedStdout();
  platform::process::SetCommandTail(arguments);

  RunResult result;
  try {
    cleanup::ProgramEntry();
    result.escaped = "the program returned without its program end";
  } catch (const platform::process::ProgramExit& exit) {
    result.status = exit.code;
  } catch (const ErrorNumber& error) {
    result.escaped = "error number " + std::to_string(error.number);
  } catch (const std::exception& error) {
    result.escaped = std::string("exception: ") + error.what();
  } catch (...) {
    result.escaped = "an unknown exception";
  }

  // Whatever the run left behind must not reach the next one.
  try {
    files::CloseAllFiles();
  } catch (const ErrorNumber&) {
  }
  files::ResetFileServices();
  platform::dos::Reset();
  platform::process::CaptureStdout(false);
  return result;
}

ScratchDirectory::ScratchDirectory() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(directory_.path().c_str()) != 0) {
    throw std::runtime_error("cannot enter a scratch directory");
  }
  previous_ = cwd;
}

ScratchDirectory::~ScratchDirectory() {
  if (::chdir(previous_.c_str()) != 0) std::terminate();
}

}  // namespace reliability
