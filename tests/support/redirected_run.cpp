/*
 * Runs one program to its end with posix_spawn and returns its exit status and what it wrote to
 * both output streams. The streams go to two files in a TempDir that lives only for the call, so
 * they are read into the result before the return removes them.
 */
#include "tests/support/redirected_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace testsupport {

FinishedRun RunRedirected(const std::string& program, const std::string& directory,
                          const std::vector<std::string>& arguments,
                          const std::vector<std::string>& extraEnvironment) {
  TempDir outputs;
  const std::string outputPath = outputs.File("stdout");
  const std::string errorPath = outputs.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so the output files are opened before the child
  // changes directory.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The extra variables go first: getenv in the common C libraries takes the first match, so they
  // win over an inherited variable of the same name.
  std::vector<std::string> environment(extraEnvironment);
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  // Pointers are taken only once the vector is complete, since growing it could move the strings.
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  FinishedRun finished;
  if (spawned != 0) return finished;
  int status = 0;
  ::waitpid(pid, &status, 0);
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  finished.output = ReadFileBytes(outputPath);
  finished.errors = ReadFileBytes(errorPath);
  return finished;
}

}  // namespace testsupport
