/*
 * Runs the program in-process for the test fixture and reads back what the run left. RunArguments
 * installs a fresh host, chooses console or redirected output, runs the program and returns its
 * status; Run hands it a single argument. The screen, cursor and output helpers then read the host
 * of the last run, so they belong after a run.
 */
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
#include "tests/support/in_process_run.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"

namespace cleanuptest {

void ProgramRun::SetUp() {}

void ProgramRun::TearDown() {
  // Channels a run left open are closed while its host still exists; the host goes only
  // afterwards.
  files::CloseAllFiles();
  runHost_.reset();
}

int ProgramRun::Run(std::string_view arguments, bool redirected) {
  return RunArguments({std::string(arguments)}, redirected);
}

int ProgramRun::RunArguments(const std::vector<std::string>& arguments, bool redirected) {
  // Every run starts on a fresh host, which stays for the checks after it.
  runHost_.reset();
  runHost_.emplace();
  // The flag lives in the host, so it is set after the new host is in place and before the program
  // starts.
  platform::CurrentHost().io.stdoutIsConsole = !redirected;
  const testsupport::InProcessRun run = testsupport::RunProgramInProcess(arguments);
  // ADD_FAILURE marks the test failed without leaving the function, so the caller still gets a
  // status.
  if (!run.escaped.empty()) ADD_FAILURE() << "the program did not end through its program end: " << run.escaped;
  return run.status;
}

std::string ProgramRun::Output() { return testsupport::StdoutText(); }

void ProgramRun::SetModificationTime(std::string_view name, long seconds, long nanoseconds) const {
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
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
    if (testsupport::AttributeAt(row, column) != attribute) return false;
  }
  return true;
}

int ProgramRun::CursorRow() { return screen::Console().cursorRow; }
int ProgramRun::CursorColumn() { return screen::Console().cursorColumn; }

}  // namespace cleanuptest
