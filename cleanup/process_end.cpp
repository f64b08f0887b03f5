#include "cleanup/process_end.h"

#include "cleanup/entry.h"
#include "cleanup/state.h"
#include "platform/process/process.h"
#include "platform/video/presenter.h"

namespace cleanup {

int RunToExitStatus() {
  try {
    ProgramEntry();
  } catch (const platform::process::ProgramExit& exit) {
    platform::presenter::Stop();
    platform::process::FlushStdout();
    return exit.code;
  }
  return kExitFailed;  // the entry always ends through ProgramExit
}

}  // namespace cleanup
