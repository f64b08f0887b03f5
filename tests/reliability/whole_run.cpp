#include "tests/reliability/whole_run.h"

#include "base/raised_error.h"
#include "files/channels.h"
#include "platform/host/host.h"
#include "tests/support/in_process_run.h"
#include "tests/support/open_channels.h"
#include "tests/support/scoped_host.h"

namespace reliability {

namespace {

template <typename Arguments>
RunResult RunOnFreshHost(const Arguments& arguments, platform::FileSystemEnv& env, const platform::Caches& caches) {
  // Each run on a host of its own, as each process is; it stays for the checks after it.
  testsupport::CurrentTestHost().Renew();
  platform::CurrentHost().fileSystem.Install(env, caches);
  platform::CurrentHost().io.stdoutIsConsole = true;
  const testsupport::InProcessRun run = testsupport::RunProgramInProcess(arguments);
  RunResult result{run.status, run.escaped};

  // Whatever the run left behind must not reach the next one.
  try {
    files::CloseAllFiles();
  } catch (const ErrorNumber&) {
  }
  testsupport::ForgetOpenChannels();
  // `env` is the caller's and may go first.
  platform::CurrentHost().fileSystem.Install(platform::PosixEnv(), platform::ShippedCaches());
  return result;
}

}  // namespace

RunResult RunWholeProgram(std::string_view arguments, platform::FileSystemEnv& env, const platform::Caches& caches) {
  return RunOnFreshHost(arguments, env, caches);
}

RunResult RunWholeProgram(const std::vector<std::string>& arguments, platform::FileSystemEnv& env,
                          const platform::Caches& caches) {
  return RunOnFreshHost(arguments, env, caches);
}

}  // namespace reliability
