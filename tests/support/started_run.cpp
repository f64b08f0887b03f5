/*
 * Spawns a child with its output sent to two files in a private temporary directory, and reads
 * those files back once the child has ended. A pid_ of 0 means there is no child to reap, either
 * because the spawn failed or because Wait has already collected it. Wait and the destructor both
 * test it first.
 */
#include "tests/support/started_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

StartedRun::StartedRun(const std::string& program, const std::string& directory,
                       const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
                       bool inheritInput) {
  const std::string outputPath = outputs_.File("stdout");
  const std::string errorPath = outputs_.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!inheritInput) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child carries out these actions in the order they were added, so the output files are
  // opened before its directory changes.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The extra variables go first because getenv takes the first match, so they win over inherited
  // ones of the same name.
  std::vector<std::string> environment(extraEnvironment);
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

StartedRun::~StartedRun() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

FinishedRun StartedRun::Wait(int* signal) {
  FinishedRun finished;
  if (pid_ == 0) return finished;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once reaped, the number may be given to another process, which the destructor would then kill.
  pid_ = 0;
  // An exit with 3 gives 3 here and 0 in *signal; a SIGKILL gives -1 and 9.
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (signal != nullptr) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  finished.output = ReadFileBytes(outputs_.File("stdout"));
  finished.errors = ReadFileBytes(outputs_.File("stderr"));
  return finished;
}

}  // namespace testsupport
