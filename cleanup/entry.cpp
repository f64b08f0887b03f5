#include "cleanup/entry.h"

#include <optional>

#include "cleanup/clean_listing.h"
#include "cleanup/command_line.h"
#include "cleanup/state.h"
#include "cleanup/title.h"
#include "files/channels.h"
#include "base/raised_error.h"
#include "platform/dos/dos.h"
#include "platform/process/process.h"
#include "platform/video/presenter.h"
#include "screen/console.h"
#include "screen/number_format.h"
#include "windman/windman.h"

namespace cleanup {
namespace {

constexpr int16_t kListFileChannel = 3;

// DOS 2.10 or later is needed. Older systems end the run here: silently
// below 2.0, with a message on standard output from 2.0 to 2.09.
void CheckDosVersion() {
  const platform::dos::Version version = platform::dos::GetVersion();
  if (version.major >= 3 || (version.major == 2 && version.minor >= 10)) return;
  if (version.major == 2) platform::process::WriteStdout("\r\nRequires DOS 2.10 or later\r\n");
  platform::process::Exit(kExitFailed);
}

void ShowUsage() {
  screen::PrintText("Invalid command line parameter", PrintEnding::NewLine);
  screen::PrintText("Example: DRAVELT C:\\PCB\\GEN\\DIR20", PrintEnding::NewLine);
  screen::PrintText("Example: DRAVELT @FILENAME", PrintEnding::NewLine);
}

void DrawProgressWindow() {
  windman::DrawWindow(5, 2, 10, 78, 2, 14, 1, 15, 0, 15, WindowTitle, 0, 0);
}

void SayBye(std::string_view text) {
  screen::SetColor(7, 0);
  screen::MoveCursor(20, 1);
  screen::PrintText(text, PrintEnding::NewLine);
}

// 1-based position of the first `needle` in `text`, 0 when it does not occur.
float PositionOf(const std::string& text, std::string_view needle) {
  const size_t at = text.find(needle);
  return at == std::string::npos ? 0.0f : static_cast<float>(at + 1);
}

// Reads every item of the list file ListFileName on channel 3 and cleans
// the listings it names; empty items are skipped.
void CleanListFileItems() {
  files::OpenForInput(ListFileName, kListFileChannel, false);
  while (!files::AtEndOfFile(kListFileChannel)) {
    ListingName = files::ReadItem(kListFileChannel);
    if (!ListingName.empty()) CleanListing();
  }
  files::CloseFile(kListFileChannel);
}

// Several arguments: each one is cleaned as a list file's item would be,
// and "@NAME" brings in the items of that list file at its place.
[[noreturn]] void CleanNameArguments() {
  for (const std::string& name : NameArguments) {
    if (name.front() == '@') {
      ListFileName = name.substr(1);
      CleanListFileItems();
    } else {
      ListingName = name;
      CleanListing();
    }
  }
  SayBye("Bye!");
  ProgramEnd(kExitCompleted);
}

[[noreturn]] void RunProgram() {
  ShowTitle();
  if (SeveralArguments) {
    DrawProgressWindow();
    CleanNameArguments();
  }
  if (CommandTail.empty()) {
    ShowUsage();
    ProgramEnd(kExitUsage);
  }
  AtSignPosition = PositionOf(CommandTail, "@");
  DrawProgressWindow();
  if (AtSignPosition == 1.0f) ProcessListFile();
  ListingName = CommandTail;
  CleanListing();
  SayBye("Bye!.....................");
  ProgramEnd(kExitCompleted);
}

}  // namespace

std::string NormaliseCommandTail(std::string_view raw) {
  size_t start = 0;
  while (start < raw.size() && raw[start] == ' ') ++start;
  std::string tail;
  for (size_t i = start; i < raw.size(); ++i) {
    const char byte = raw[i];
    if (byte == '\r' || byte == '\0') break;
    tail += (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
  }
  return tail;
}

void ProcessListFile() {
  const float length = static_cast<float>(CommandTail.size()) - AtSignPosition;
  const int16_t from = screen::SingleToInteger(AtSignPosition + 1.0f);
  ListFileName = CommandTail.substr(static_cast<size_t>(from - 1), static_cast<size_t>(screen::SingleToInteger(length)));
  CleanListFileItems();
  SayBye("Bye!");
  ProgramEnd(kExitCompleted);
}

void ErrorTrap(int16_t errorNumber) {
  screen::SetColor(7, 0);
  screen::PrintText("An error has occured. Error ", PrintEnding::NoEnding);
  screen::PrintNumber(errorNumber, PrintEnding::NextZone);
  ProgramEnd(kExitFailed);
}

void ProgramEnd(int exitStatus) {
  files::CloseAllFiles();
  screen::CloseConsole();
  platform::process::Exit(exitStatus);
}

void ProgramEntry() {
  const CommandPlan plan = PlanCommandLine(platform::process::Arguments());
  if (plan.action == CommandAction::ShowHelp || plan.action == CommandAction::ShowVersion) {
    platform::process::WriteStdout(plan.action == CommandAction::ShowHelp ? HelpText() : VersionText());
    platform::process::Exit(kExitCompleted);
  }
  CheckDosVersion();
  CommandTail = NormaliseCommandTail(plan.tail);
  SeveralArguments = plan.action == CommandAction::CleanNames;
  NameArguments = plan.names;
  platform::presenter::Start();
  files::StartFileServices();
  screen::OpenConsole();

  // The error trap: every error number raised from here on ends up in it.
  // Closing the remaining channels at the program end may raise again;
  // that error is reported the same way (each channel is closed only once).
  std::optional<int16_t> raised;
  try {
    RunProgram();
  } catch (const ErrorNumber& error) {
    raised = error.number;
  }
  while (raised) {
    const int16_t number = *raised;
    raised.reset();
    try {
      ErrorTrap(number);
    } catch (const ErrorNumber& error) {
      raised = error.number;
    }
  }
}

}  // namespace cleanup
