/*
 * Runs a tool looked up through PATH with an empty standard input, and returns its standard output
 * and exit status while its standard error is appended to a file. The output comes through a pipe
 * that is read to its end before the child is waited for, since a child blocked on a full pipe
 * would not exit.
 */
#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ToolRun RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const std::string& errorFile) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  // Once dup2 has made standard output, the child needs neither original end of the pipe.
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& variable : environment) env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  pid_t child = -1;
  // argv must hold at least the tool's name, because args[0] is what gets looked up.
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  ToolRun run;
  // The parent's own write end has to be closed by now: read reports the end only when no write
  // end is left open.
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipeEnds[0]);
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status and gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace testsupport
