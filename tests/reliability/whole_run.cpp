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
#include "tests/support/scoped_host.h"

namespace reliability {

RunResult RunWholeProgram(std::string_view arguments, platform::FileSystemEnv& env) {
  platform::CurrentHost().fileSystem = &env;
  platform::CurrentHost().io.stdoutIsConsole = true;
  testsupport::ClearStdout();
  platform::CurrentHost().io.commandTail = arguments;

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
  platform::CurrentHost().fileSystem = nullptr;  // `env` is the caller's and may go first
  return result;
}

}  // namespace reliability
