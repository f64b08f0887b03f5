/*
 * Runs the program's entry inside the calling process and turns the way it ends into a result. A
 * normal end arrives as a ProgramExit and fills `status`; other endings leave `status` at -1 and a
 * description in `escaped`.
 */
#include "tests/support/in_process_run.h"

#include <exception>

#include "base/raised_error.h"
#include "cleanup/entry.h"
#include "cleanup/process_end.h"
#include "platform/host/host.h"
#include "platform/process/process.h"

namespace testsupport {

InProcessRun RunProgramInProcess(std::string_view arguments) {
  // One command tail given whole is one argument.
  return RunProgramInProcess(std::vector<std::string>{std::string(arguments)});
}

InProcessRun RunProgramInProcess(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"dravelt"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  // The pointers reach into `arguments` and `argv`, which both live until the run is over.
  platform::process::SetArguments(static_cast<int>(argv.size()), argv.data());
  InProcessRun run;
  try {
    cleanup::ProgramEntry();
    // Reached only when the entry returns; a proper end throws ProgramExit.
    run.escaped = "the program returned without its program end";
  } catch (const platform::process::ProgramExit& exit) {
    run.status = cleanup::FinishProcess(exit.code);
  } catch (const ErrorNumber& error) {
    run.escaped = "error number " + std::to_string(error.number);
  } catch (const std::exception& error) {
    run.escaped = std::string("exception: ") + error.what();
  } catch (...) {
    run.escaped = "an unknown exception";
  }
  return run;
}

}  // namespace testsupport
