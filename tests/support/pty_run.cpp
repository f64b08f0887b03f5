/*
 * Starts a program on a new pseudo-terminal, reads what it writes until the terminal closes, then
 * collects its exit status. The parent's own slave end stays open until a close-on-exec pipe
 * reports end of file, which happens when the child executes the program or exits. Failures before
 * the fork return the default result, with status -1 and no output.
 */
#include "tests/support/pty_run.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace testsupport {
namespace {

// Without a '=' find gives npos, and the whole string is the name.
std::string NameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& environment,
                                          const std::vector<std::string>& unset) {
  std::vector<std::string> result(environment);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    const std::string name = NameOf(variable);
    const auto named = [&](const std::string& other) { return NameOf(other) == name; };
    // Only inherited variables are removed; a name also given in `environment` keeps its given
    // value.
    if (std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
    if (std::any_of(environment.begin(), environment.end(), named)) continue;
    result.push_back(variable);
  }
  return result;
}

}  // namespace

TerminalRun RunOnTerminal(const std::string& program, const std::string& directory,
                          const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                          const std::vector<std::string>& unset) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
  const std::string slaveName = ::ptsname(master);
  // This side holds the terminal open until the program has been started,
  // so a read cannot find it closed before the program opened it.
  const int heldSlave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  int started[2];
  if (heldSlave < 0 || ::pipe2(started, O_CLOEXEC) != 0) {
    ::close(master);
    return run;
  }
  // The child's strings and pointer arrays are built before the fork, so it need not allocate
  // memory between fork and execve. envp points into these strings, which must not change
  // afterwards.
  std::vector<std::string> variables = ChildEnvironment(environment, unset);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    // The child's own failures, 126 here and for the directory, 127 when execve fails, reach the
    // caller as exit statuses.
    if (slave < 0) ::_exit(126);
    termios modes{};
    ::tcgetattr(slave, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the program's bytes as written
    ::tcsetattr(slave, TCSANOW, &modes);
    const winsize size{25, 80, 0, 0};
    ::ioctl(slave, TIOCSWINSZ, &size);
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
    ::close(master);
    ::close(heldSlave);
    ::close(started[0]);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(started[1]);
  char ignored;
  // The parent's copy of the write end has to be closed first, or this read would never see end of
  // file.
  while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) {
  }  // end of file: the program was executed (or its start failed)
  ::close(started[0]);
  ::close(heldSlave);
  if (child < 0) {
    ::close(master);
    return run;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      run.output.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program and its terminal are gone
    }
  }
  ::close(master);
  // Waited for only after the output is drained; a child blocked on a full terminal would
  // otherwise never exit.
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace testsupport
