// What the real process brings to a host: whether its standard output shows
// the drawn screen, and standard channels that are really there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/connect_to_process.h"
#include "platform/process/stdout_kind.h"

namespace platform::process {
namespace {

// A standard channel the process was started without (dravelt >&-) is
// given /dev/null, so no file the run opens can take its number: the
// transcript or the line for standard error would go into that file.
// Gives true when the channel was closed.
bool FillClosedChannel(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
  return true;
}

// Standard error is the very terminal standard output shows the screen on.
bool StderrIsTheScreensTerminal() {
  struct stat output {};
  struct stat errors {};
  return ::isatty(STDERR_FILENO) == 1 && ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(STDERR_FILENO, &errors) == 0 &&
         output.st_rdev == errors.st_rdev;
}

}  // namespace

bool ConnectStandardChannels(ProcessIo& io) {
  bool closed[3] = {};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) closed[fd] = FillClosedChannel(fd);
  // Writing to a standard output that was closed fails, as it would have.
  if (closed[STDOUT_FILENO]) io.stdoutSink = [](std::string_view) { return EBADF; };

  // A terminal that cannot show a screen (TERM unset, empty or dumb) gets
  // the plain text of redirected output.
  const bool screen = StdoutShowsAScreen();
  io.stdoutIsConsole = screen;
  io.stderrOnTheScreen = screen && StderrIsTheScreensTerminal();
  return screen;
}

}  // namespace platform::process
