// What the real process brings to a host: whether its standard output shows
// the drawn screen.
#include "platform/host/host.h"
#include "platform/process/stdout_kind.h"

namespace platform {

void ConnectToThisProcess(Host& host) {
  // A terminal that cannot show a screen (TERM unset, empty or dumb) gets
  // the plain text of redirected output.
  const bool screen = process::StdoutShowsAScreen();
  host.io.stdoutIsConsole = screen;
  host.terminal.attached = screen;
}

}  // namespace platform
