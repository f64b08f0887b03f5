#include <unistd.h>

#include <new>

#include "cleanup/memory_reserve.h"
#include "cleanup/process_end.h"
#include "cleanup/state.h"
#include "platform/host/host.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  // The real machine: the host's file system, this process's standard
  // output and terminal. Installed once, for the whole run.
  static platform::Host host;
  platform::ConnectToThisProcess(host);
  platform::InstallHost(&host);
  // Memory is asked for without exceptions first: where even that fails,
  // there may be no room to throw one either. Nothing has been touched then.
  cleanup::ReserveMemoryForTheEnd();
  bool started = cleanup::MemoryForTheEndReserved();
  if (started) {
    try {
      platform::process::SetArguments(argc, argv);
    } catch (const std::bad_alloc&) {
      started = false;
    }
  }
  if (!started) {
    constexpr char kNoMemory[] = "dravelt: out of memory\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kNoMemory, sizeof kNoMemory - 1);
    return cleanup::kExitFailed;
  }
  return cleanup::RunToExitStatus();
}
