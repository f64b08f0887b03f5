#include "cleanup/entry.h"

#include <new>

#include "base/raised_error.h"
#include "cleanup/clean_listing.h"
#include "cleanup/command_line.h"
#include "cleanup/ending_report.h"
#include "cleanup/memory_reserve.h"
#include "cleanup/state.h"
#include "cleanup/title.h"
#include "files/channels.h"
#include "platform/dos/dos.h"
#include "platform/process/process.h"
#include "platform/process/signal_cleanup.h"
#include "platform/video/presenter.h"
#include "screen/console.h"
#include "screen/direct_video.h"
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
  ReportFailure("requires DOS 2.10 or later");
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

// Cleans ListingName, known to the user as `spelled`; afterwards the run
// works on `then` again.
void CleanListingSpelled(std::string_view spelled, WorkKind then, std::string_view thenName) {
  NoteWork(WorkKind::Listing, spelled);
  CleanListing();
  NoteWork(then, thenName);
}

// Reads every item of the list file ListFileName on channel 3 and cleans
// the listings it names; empty items are skipped. `spelled` is the list
// file's name as the user gave it.
void CleanListFileItems(std::string_view spelled, WorkKind then) {
  platform::dos::ListingsMayFollow();
  NoteWork(WorkKind::ListFile, spelled);
  files::OpenForInput(ListFileName, kListFileChannel, false);
  while (!files::AtEndOfFile(kListFileChannel)) {
    ListingName = files::ReadItem(kListFileChannel);
    ShownListingName = ListingName;
    if (!ListingName.empty()) CleanListingSpelled(ListingName, WorkKind::ListFile, spelled);
  }
  files::CloseFile(kListFileChannel);
  NoteWork(then, {});
}

// One name of several, cleaned as a list file's item would be; "@NAME"
// brings in the items of that list file at its place.
void CleanNameArgument(const std::string& name) {
  if (name.front() == '@') {
    ListFileName = name.substr(1);
    CleanListFileItems(std::string_view(name).substr(1), WorkKind::Nothing);
  } else {
    ListingName = name;
    ShownListingName = name;
    CleanListingSpelled(name, WorkKind::Nothing, {});
  }
}

// Thrown when the failure of one name of several has been shown and that
// name's files are closed: the run goes on with the next name.
struct NameEnded {};

// Shows a raised error as the trap does and ends the name; an error raised
// while its files are closed is shown the same way.
void ShowTheNamesFailure(int16_t number) {
  for (;;) {
    try {
      ErrorTrap(number);
    } catch (const ErrorNumber& again) {
      number = again.number;
      continue;
    } catch (const NameEnded&) {
      return;
    }
  }
}

// While one name of several is worked on, a failure ends that name only.
class NameUnderWay {
 public:
  NameUnderWay() { NameOfSeveralUnderWay = true; }
  ~NameUnderWay() { NameOfSeveralUnderWay = false; }
  NameUnderWay(const NameUnderWay&) = delete;
  NameUnderWay& operator=(const NameUnderWay&) = delete;
};

// Works on one name of several; answers whether it failed. Memory that ran
// out outside a request, and a standard output that fails, still end the
// whole run (they pass through to the top's trap).
bool NameFailed(const std::string& name) {
  int16_t raised = 0;
  {
    NameUnderWay underWay;
    try {
      CleanNameArgument(name);
      return false;
    } catch (const ErrorNumber& error) {
      raised = error.number;
    } catch (const NameEnded&) {
      return true;
    }
    ShowTheNamesFailure(raised);
  }
  return true;
}

// What a failed name leaves for the rest of the run: its line on standard
// error kept, the memory for the end put aside again. Without memory for
// either, the run ends here.
void GoOnAfterAFailedName() {
  NoteWork(WorkKind::Nothing, {});
  ReserveMemoryForTheEnd();
  if (!platform::process::KeepEndingLine() || !MemoryForTheEndReserved()) ProgramEnd(kExitFailed);
}

// Several arguments: each one is cleaned in order, and a failure ends that
// one only; the run says which failed through its exit status.
[[noreturn]] void CleanNameArguments() {
  platform::dos::ListingsMayFollow();
  bool anyFailed = false;
  for (const std::string& name : NameArguments) {
    if (NameFailed(name)) {
      anyFailed = true;
      GoOnAfterAFailedName();
    }
  }
  SayBye("Bye!");
  ProgramEnd(anyFailed ? kExitFailed : kExitCompleted);
}

[[noreturn]] void RunProgram() {
  ShowTitle();
  if (SeveralArguments) {
    DrawProgressWindow();
    CleanNameArguments();
  }
  if (CommandTail.empty()) {
    platform::process::SetEndingLine(NoNameText());
    ShowUsage();
    ProgramEnd(kExitUsage);
  }
  AtSignPosition = PositionOf(CommandTail, "@");
  DrawProgressWindow();
  if (AtSignPosition == 1.0f) ProcessListFile();
  // A file spelled exactly as typed is the listing; otherwise the command
  // tail is looked up. The window shows the command tail either way.
  const bool typedNameExists = platform::dos::ExistsAsSpelled(TypedTail);
  ListingName = typedNameExists ? TypedTail : CommandTail;
  ShownListingName = CommandTail;
  CleanListingSpelled(typedNameExists ? TypedTail : SpelledTail, WorkKind::Nothing, {});
  SayBye("Bye!.....................");
  ProgramEnd(kExitCompleted);
}

// How a step of the program was cut short, if it was.
struct Interruption {
  enum class Kind { None, Raised, OutOfMemory, StdoutLost } kind = Kind::None;
  int value = 0;  // the error number, or the errno of the failed write
};

// Runs `step` and tells what ended it, when not the program end's exit
// (which passes through to the caller).
template <typename Step>
Interruption Trapped(Step step) {
  try {
    step();
  } catch (const ErrorNumber& error) {
    return {Interruption::Kind::Raised, error.number};
  } catch (const std::bad_alloc&) {
    return {Interruption::Kind::OutOfMemory, error_number::kOutOfMemory};
  } catch (const platform::process::StdoutFailed& failed) {
    return {Interruption::Kind::StdoutLost, failed.error};
  }
  return {};
}

// Memory ran out again while the run was being ended: nothing more is
// shown or closed in order. What a signal would take back is taken back
// (the temporary files under way), and the run ends.
[[noreturn]] void EndWithoutMemory() {
  platform::process::RunSignalCleanup();
  platform::process::Exit(kExitFailed);
}

}  // namespace

std::string SpelledCommandTail(std::string_view raw) {
  size_t start = 0;
  while (start < raw.size() && raw[start] == ' ') ++start;
  const size_t end = raw.find_first_of(std::string_view("\r\0", 2), start);
  return std::string(raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string NormaliseCommandTail(std::string_view raw) {
  std::string tail = SpelledCommandTail(raw);
  for (char& byte : tail) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  return tail;
}

void ProcessListFile() {
  const float length = static_cast<float>(CommandTail.size()) - AtSignPosition;
  const int16_t from = screen::SingleToInteger(AtSignPosition + 1.0f);
  const size_t start = static_cast<size_t>(from - 1);
  const size_t count = static_cast<size_t>(screen::SingleToInteger(length));
  ListFileName = CommandTail.substr(start, count);
  CleanListFileItems(std::string_view(SpelledTail).substr(start, count), WorkKind::Nothing);
  SayBye("Bye!");
  ProgramEnd(kExitCompleted);
}

void ErrorTrap(int16_t errorNumber) {
  // Memory ran out: what was put aside for the end is given to it.
  if (errorNumber == error_number::kOutOfMemory || errorNumber == error_number::kOutOfStringSpace) {
    ReleaseMemoryForTheEnd();
  }
  ReportRaisedError(errorNumber);
  screen::SetColor(7, 0);
  screen::PrintText("An error has occured. Error ", PrintEnding::NoEnding);
  screen::PrintNumber(errorNumber, PrintEnding::NextZone);
  EndAfterFailure();
}

void EndAfterFailure() {
  if (!NameOfSeveralUnderWay) ProgramEnd(kExitFailed);
  files::CloseAllFiles();
  // The message stays in view above the next name's progress, as a
  // finished "Done!" line does.
  screen::ScrollRegionUp(5, 3, 10, 77, 1);
  throw NameEnded{};
}

void ProgramEnd(int exitStatus) {
  files::CloseAllFiles();
  // Every replacement a channel had is dropped by now; one whose handle
  // was lost (memory ran out inside a request) is taken back here.
  if (exitStatus != kExitCompleted) platform::process::RunSignalCleanup();
  screen::CloseConsole();
  platform::process::Exit(exitStatus);
}

void ProgramEntry() {
  NoteWork(WorkKind::Nothing, {});
  const CommandPlan plan = PlanCommandLine(platform::process::Arguments());
  switch (plan.action) {
    case CommandAction::ShowHelp:
    case CommandAction::ShowVersion:
      platform::process::WriteStdout(plan.action == CommandAction::ShowHelp ? HelpText() : VersionText());
      platform::process::Exit(kExitCompleted);
    case CommandAction::RefuseOption:
      platform::process::SetEndingLine(RefusedOptionText(plan.unknownOption));
      platform::process::Exit(kExitUsage);
    case CommandAction::CleanTail:
    case CommandAction::CleanNames:
      break;
  }
  if (plan.quiet) {
    platform::process::DiscardStdout();
  } else if (plan.dryRun || plan.summary) {
    // Nothing is drawn; standard output carries the report alone.
    platform::process::DiscardConsoleTexts();
  }
  DryRun = plan.dryRun;
  Summary = plan.summary;
  CheckDosVersion();
  TypedTail = plan.tail;
  SpelledTail = SpelledCommandTail(plan.tail);
  CommandTail = NormaliseCommandTail(plan.tail);
  SeveralArguments = plan.action == CommandAction::CleanNames;
  NameArguments = plan.names;
  platform::presenter::Start();
  files::StartFileServices();
  screen::OpenConsole();

  // The error trap: every error number raised from here on ends up in it,
  // and so does memory that runs out (7). Closing the remaining channels at
  // the program end may raise again; that error is shown the same way (each
  // channel is closed only once). A write to standard output that fails
  // ends the run at once, with nothing more shown.
  Interruption interruption = Trapped(RunProgram);
  bool memoryRanOut = false;
  while (interruption.kind != Interruption::Kind::None) {
    switch (interruption.kind) {
      case Interruption::Kind::StdoutLost:
        ReportLostStdout(interruption.value);
        interruption = Trapped([] { ProgramEnd(kExitFailed); });
        continue;
      case Interruption::Kind::OutOfMemory:
        if (memoryRanOut) EndWithoutMemory();
        memoryRanOut = true;
        break;
      case Interruption::Kind::Raised:
      case Interruption::Kind::None:
        break;
    }
    const auto number = static_cast<int16_t>(interruption.value);
    interruption = Trapped([number] { ErrorTrap(number); });
  }
}

}  // namespace cleanup
