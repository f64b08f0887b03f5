#include "cleanup/entry.h"
#include "platform/process/process.h"
#include "platform/video/presenter.h"
#include "cleanup/state.h"
#include "platform/video/video.h"

int main(int argc, char** argv) {
  platform::process::SetArguments(argc, argv);
  platform::video::Reset();
  try {
    cleanup::ProgramEntry();
  } catch (const platform::process::ProgramExit& exit) {
    platform::presenter::Stop();
    platform::process::FlushStdout();
    return exit.code;
  }
  return cleanup::kExitFailed;  // the entry always ends through ProgramExit
}
