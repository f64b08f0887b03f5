// The console: cursor output onto the 80x25 text screen (or, when standard
// output was redirected at the start, onto standard output).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class PrintEnding { NoEnding, NextZone, NewLine };

namespace screen {

// Sets up the console state from the platform (cursor where the platform's
// text cursor stands, colours 7 on 0, redirected or not). Called once at the
// program start.
void OpenConsole();

void ClearScreen();
// Raise 5 for a bad argument (nothing changes then).
void SetColor(std::optional<int16_t> foreground, std::optional<int16_t> background);
// The call with an empty argument list: always raises 5.
void SetColor();
void MoveCursor(std::optional<int16_t> row, std::optional<int16_t> column);
void PrintText(std::string_view text, PrintEnding ending);
void PrintNumber(float value, PrintEnding ending);
void PrintNumber(int16_t value, PrintEnding ending);
// The platform cursor back at the console cursor and shown; standard output flushed.
void CloseConsole();

// Whether every print is kept as text someone will read: standard output
// was redirected and is written. Otherwise only the cells a refresh of the
// screen finds are ever seen.
bool PrintsAreTranscribed();
// Whether a print now would be seen on the screen: the console writes to
// the screen and the terminal is due for a refresh. Between such moments
// nothing shows display memory, so output that only the latest state of
// matters (counters) may wait for one.
bool PrintWouldBeSeen();
// Whether no print is read or seen before the run ends: the console's texts
// go nowhere and nothing is drawn (a quiet run, the report modes).
bool PrintsGoNowhere();

// Prints that belong together (counters updated at once): between these
// two the display hears of the console's output once, at the second, so no
// refresh shows the first of them without the others.
void HoldOutputNotes();
void ReleaseOutputNotes();

// Read-only views of the console state, for tests and the program end.
struct ConsoleState {
  uint8_t cursorRow;     // 1-25
  uint8_t cursorColumn;  // 1-81
  uint8_t foreground;
  uint8_t background;
  uint8_t attribute;
  uint8_t outputColumn;  // redirected output only
  bool redirected;
};
const ConsoleState& Console();

}  // namespace screen
