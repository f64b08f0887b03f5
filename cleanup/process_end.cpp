#include "cleanup/process_end.h"

#include <new>

#include "cleanup/ending_report.h"
#include "cleanup/entry.h"
#include "cleanup/memory_reserve.h"
#include "cleanup/state.h"
#include "platform/process/process.h"
#include "platform/process/signal_cleanup.h"
#include "platform/video/presenter.h"

namespace cleanup {

int RunToExitStatus() {
  ReserveMemoryForTheEnd();
  if (!MemoryForTheEndReserved()) {
    ReportFailure("out of memory");
    return FinishProcess(kExitFailed);
  }
  int status = kExitFailed;
  try {
    ProgramEntry();
  } catch (const platform::process::ProgramExit& exit) {
    status = exit.code;
  } catch (const std::bad_alloc&) {
    // Out of memory before the error trap was in place (planning the
    // command line): nothing was touched yet.
    ReleaseMemoryForTheEnd();
    ReportFailure("out of memory");
    platform::process::RunSignalCleanup();
  } catch (const platform::process::StdoutFailed& failed) {
    ReportLostStdout(failed.error);
  }
  ReleaseMemoryForTheEnd();
  return FinishProcess(status);
}

int FinishProcess(int programStatus) {
  int status = programStatus;
  if (!platform::presenter::Stop()) {
    // The picture could not be brought up to date at the end.
    ReportFailure("out of memory");
    status = kExitFailed;
  }
  try {
    platform::process::FlushStdout();
  } catch (const platform::process::StdoutFailed& failed) {
    ReportLostStdout(failed.error);
    status = kExitFailed;
  }
  platform::process::WriteEndingLine();
  return status;
}

}  // namespace cleanup
