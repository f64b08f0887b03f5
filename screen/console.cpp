// The console operations and the one console state of the program.
#include "screen/console.h"

#include <algorithm>

#include "base/raised_error.h"
#include "platform/process/process.h"
#include "platform/video/video.h"
#include "screen/console_paths.h"
#include "screen/number_format.h"
#include "screen/pending_counts.h"

namespace screen {
namespace {

using console_detail::kBottomRow;
using console_detail::kScreenColumns;
using console_detail::kScrollBottomRow;

constexpr int16_t kHighestForeground = 31;  // 16-31 blink
constexpr int16_t kHighestBackground = 15;
constexpr uint8_t kBlinkBit = 0x80;

ConsoleState console;
// Cleared only by OpenConsole, so the deferred start work in BeginOperation runs once per opening
// of the console.
bool firstOperationDone = false;
bool startScrollPending = false;  // the program started with the cursor on row 25
bool platformCursorHidden = false;
// Depth of nested HoldOutputNotes calls; notes go straight to the platform only while it is 0.
int outputNotesHeld = 0;
bool outputNoteOwed = false;  // output happened while the notes were held

void NoteOutput() {
  if (outputNotesHeld > 0) {
    outputNoteOwed = true;
    return;
  }
  platform::video::OutputHappened();
}

// The palette and the deferred scroll of a start on row 25 wait for the
// first console operation.
void BeginOperation() {
  if (firstOperationDone) return;
  firstOperationDone = true;
  platform::video::LoadStandardPalette();
  // The scroll runs before the first operation's own output or cursor move, so that operation
  // already works on the scrolled rows.
  if (startScrollPending) {
    startScrollPending = false;
    console_detail::ScrollConsoleRows();
  }
}

void HidePlatformCursor() {
  if (platformCursorHidden) return;
  platformCursorHidden = true;
  platform::video::SetCursorVisible(false);
}

// An absent value passes, because the callers then keep the current setting.
bool InRange(std::optional<int16_t> value, int16_t lowest, int16_t highest) {
  return !value || (*value >= lowest && *value <= highest);
}

// Foreground 20 on background 1 gives 0x80 | 0x10 | 0x04 = 0x94, a blinking 4 on 1. Only three
// background bits fit beside the blink bit, so background 9 gives the same attribute as 1.
uint8_t ComposeConsoleAttribute(uint8_t foreground, uint8_t background) {
  const uint8_t blink = foreground > 15 ? kBlinkBit : 0;
  return static_cast<uint8_t>(blink | (background & 7) << 4 | (foreground & 15));
}

void Print(std::string_view text, PrintEnding ending) {
  BeginOperation();
  if (console.redirected) {
    console_detail::PrintToStdout(text, ending);
  } else {
    HidePlatformCursor();
    console_detail::PrintOnScreen(text, ending);
    console_detail::PlacePlatformCursor();
  }
  NoteOutput();
}

// A whole count on the screen that fits the row: Print()'s steps, with the
// cells kept back until someone looks at display memory (pending_counts.h).
// False: the count is to be printed at once.
bool PrintCountKeptBack(float value, PrintEnding ending) {
  // These tests come before any state changes, so after a false return the caller can still go
  // through Print() as if nothing had been tried.
  if (ending != PrintEnding::NoEnding || console.redirected) return false;
  const int cells = console_detail::PendingCountSize(value);
  if (cells == 0) return false;
  BeginOperation();
  HidePlatformCursor();
  console_detail::KeepCountBack(value, cells);
  console_detail::PlacePlatformCursor();
  NoteOutput();
  return true;
}

}  // namespace

namespace console_detail {
ConsoleState& MutableConsole() { return console; }
}  // namespace console_detail

const ConsoleState& Console() { return console; }

void OpenConsole() {
  const platform::video::CursorPosition at = platform::video::GetCursorPosition(0);
  // The platform counts from 0 and the console from 1. A cursor on platform row 24 becomes row 25,
  // which sets the pending scroll and starts the console on kScrollBottomRow instead.
  int row = std::min(at.row + 1, kBottomRow);
  const int column = std::min(at.column + 1, kScreenColumns);
  startScrollPending = row == kBottomRow;
  if (startScrollPending) row = kScrollBottomRow;
  console = ConsoleState{static_cast<uint8_t>(row), static_cast<uint8_t>(column), 7, 0, 0x07, 1,
                         !platform::process::StdoutIsConsole()};
  firstOperationDone = false;
  platformCursorHidden = false;
  outputNotesHeld = 0;
  outputNoteOwed = false;
  console_detail::WriteOutAllCounts();
}

void ClearScreen() {
  BeginOperation();
  HidePlatformCursor();
  console_detail::EraseScreen();
  console_detail::PlacePlatformCursor();
}

// The form without arguments is always an error, while the overload below accepts two absent
// values and keeps both colours.
void SetColor() { RaiseError(error_number::kIllegalFunctionCall); }

void SetColor(std::optional<int16_t> foreground, std::optional<int16_t> background) {
  // Both values are checked before either is stored, so a bad background does not leave a new
  // foreground behind.
  if (!InRange(foreground, 0, kHighestForeground) || !InRange(background, 0, kHighestBackground)) {
    RaiseError(error_number::kIllegalFunctionCall);
  }
  BeginOperation();
  if (foreground) console.foreground = static_cast<uint8_t>(*foreground);
  if (background) console.background = static_cast<uint8_t>(*background);
  // Built from the stored pair, so changing one colour keeps the other.
  console.attribute = ComposeConsoleAttribute(console.foreground, console.background);
}

void MoveCursor(std::optional<int16_t> row, std::optional<int16_t> column) {
  if (!InRange(row, 1, kBottomRow) || !InRange(column, 1, kScreenColumns)) RaiseError(error_number::kIllegalFunctionCall);
  BeginOperation();
  HidePlatformCursor();
  if (row) console.cursorRow = static_cast<uint8_t>(*row);
  if (column) console.cursorColumn = static_cast<uint8_t>(*column);
  console_detail::PlacePlatformCursor();
}

void PrintText(std::string_view text, PrintEnding ending) { Print(text, ending); }

void PrintNumber(float value, PrintEnding ending) {
  // The cheapest way comes first: keep the count back, then blanks for discarded output, then the
  // short text, and last the general text for values the others do not take.
  if (PrintCountKeptBack(value, ending)) return;
  if (console.redirected && platform::process::ConsoleTextsDiscarded()) {
    // Nobody reads the text: blanks of its size move the output column as it would.
    if (const int size = WholeSingleDisplaySize(value); size != 0) {
      // substr cuts a longer size without notice, so this string must be at least as long as the
      // largest size WholeSingleDisplaySize returns.
      static constexpr std::string_view kBlanks = "                ";
      Print(kBlanks.substr(0, static_cast<size_t>(size)), ending);
      return;
    }
  }
  // The counters are shown after every line: their text is made without allocating.
  if (const std::optional<ShortNumberText> whole = WholeSingleDisplayText(value)) {
    Print(whole->View(), ending);
  } else {
    Print(SingleDisplayText(value), ending);
  }
}

void PrintNumber(int16_t value, PrintEnding ending) { Print(IntegerDisplayText(value), ending); }

// With output redirected, exactly one of this and PrintsGoNowhere is true; on the screen both are
// false.
bool PrintsAreTranscribed() { return console.redirected && !platform::process::ConsoleTextsDiscarded(); }
bool PrintWouldBeSeen() { return !console.redirected && platform::video::RefreshDue(); }
bool PrintsGoNowhere() { return console.redirected && platform::process::ConsoleTextsDiscarded(); }

void HoldOutputNotes() { ++outputNotesHeld; }

void ReleaseOutputNotes() {
  // The zero test comes first, so a release without a hold does not take the depth below 0. With
  // two holds and three prints, the first release only lowers the depth to 1 and the second sends
  // a single note for all three.
  if (outputNotesHeld == 0 || --outputNotesHeld > 0 || !outputNoteOwed) return;
  outputNoteOwed = false;
  platform::video::OutputHappened();
}

void CloseConsole() {
  // The cursor is placed before it is made visible, so it appears where the console's output
  // ended.
  console_detail::PlacePlatformCursor();
  platform::video::SetCursorVisible(true);
  platform::process::FlushStdout();
}

}  // namespace screen
