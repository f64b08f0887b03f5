#include "platform/host/host.h"

#include <unistd.h>

namespace platform {

Host* InstallHost(Host* host) {
  Host* previous = host_detail::installed;
  host_detail::installed = host;
  return previous;
}

void ConnectToThisProcess(Host& host) {
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  host.io.stdoutIsConsole = terminal;
  host.terminal.attached = terminal;
}

}  // namespace platform
