#include "cleanup/tests/program_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "cleanup/entry.h"
#include "files/channels.h"
#include "platform/dos/dos.h"
#include "platform/process/process.h"
#include "platform/video/video.h"
#include "screen/console.h"

namespace cleanuptest {

void ProgramRun::SetUp() {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  previousDirectory_ = cwd;
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
}

void ProgramRun::TearDown() {
  files::CloseAllFiles();
  platform::dos::Reset();
  platform::process::CaptureStdout(false);
  ASSERT_EQ(::chdir(previousDirectory_.c_str()), 0);
}

int ProgramRun::Run(std::string_view arguments, bool redirected) {
  platform::process::SetCommandTail(arguments);
  return RunProgram(redirected);
}

int ProgramRun::RunArguments(const std::vector<std::string>& arguments, bool redirected) {
  std::vector<const char*> argv{"dravelt"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  platform::process::SetArguments(static_cast<int>(argv.size()), argv.data());
  return RunProgram(redirected);
}

std::string ProgramRun::Output() { return platform::process::CapturedStdout(); }

int ProgramRun::RunProgram(bool redirected) {
  platform::video::Reset();
  platform::video::SetDelaysSleep(false);
  platform::dos::Reset();
  platform::process::SetStdoutIsConsole(!redirected);
  platform::process::CaptureStdout(true);
  platform::process::ClearCapturedStdout();
  try {
    cleanup::ProgramEntry();
  } catch (const platform::process::ProgramExit& exit) {
    return exit.code;
  }
  ADD_FAILURE() << "the program did not end through its program end";
  return -1;
}

void ProgramRun::SetModificationTime(std::string_view name, long seconds, long nanoseconds) const {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, File(name).c_str(), times, 0), 0);
}

struct timespec ProgramRun::ModificationTime(std::string_view name) const {
  struct stat info {};
  EXPECT_EQ(::stat(File(name).c_str(), &info), 0) << name;
  return info.st_mtim;
}

bool ProgramRun::AttributesAre(int row, int fromColumn, int toColumn, uint8_t attribute) {
  for (int column = fromColumn; column <= toColumn; ++column) {
    if (platform::video::AttributeAt(row, column) != attribute) return false;
  }
  return true;
}

int ProgramRun::CursorRow() { return screen::Console().cursorRow; }
int ProgramRun::CursorColumn() { return screen::Console().cursorColumn; }

}  // namespace cleanuptest
