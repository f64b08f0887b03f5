#include "cleanup/process_end.h"
#include "platform/host/host.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  // The real machine: the host's file system, this process's standard
  // output and terminal. Installed once, for the whole run.
  static platform::Host host;
  platform::ConnectToThisProcess(host);
  platform::InstallHost(&host);
  platform::process::SetArguments(argc, argv);
  return cleanup::RunToExitStatus();
}
