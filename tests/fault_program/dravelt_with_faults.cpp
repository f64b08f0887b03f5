// The program built for reliability runs: the same program code as dravelt,
// on a host whose file system makes the host calls that DRAVELT_FAULTS names
// fail (syntax in platform/dos/testing/fault_text.h). A value that cannot be
// read stops it with status 1 before it touches any file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cleanup/process_end.h"
#include "cleanup/state.h"
#include "platform/dos/testing/fault_text.h"
#include "platform/host/host.h"
#include "platform/process/process.h"
#include "tests/support/caches.h"

int main(int argc, char** argv) {
  static platform::Host host;
  static platform::FaultInjectingEnv faults;
  if (const char* text = std::getenv("DRAVELT_FAULTS")) {
    std::string problem;
    bool buffered = false;
    if (platform::AddFaultsFromText(text, faults, &problem, &buffered)) {
      host.fileSystem.Install(faults, buffered ? platform::AllCaches() : platform::NoCaches());
    } else if (!problem.empty()) {
      std::fprintf(stderr, "dravelt: DRAVELT_FAULTS: %s\n", problem.c_str());
      return cleanup::kExitFailed;
    }
  }
  platform::ConnectToThisProcess(host);
  platform::InstallHost(&host);
  platform::process::SetArguments(argc, argv);
  return cleanup::RunToExitStatus();
}
