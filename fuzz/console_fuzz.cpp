// Fuzz target: the console fed arbitrary texts, numbers, cursor moves and
// colours, decoded from the input as a sequence of operations.
//
// Checked after every operation: the cursor stays on rows 1-25 and columns
// 1-81 (the platform cursor on the same cell, column 80 for 81); nothing
// outside page 0's 4000 bytes of display memory is touched (a guard pattern
// fills the rest of the 64 KB); only 5 is raised, and an operation that
// raises changes neither the console state nor the screen. Then the same
// operations run twice more with nothing looking at display memory between
// them, once on a display that lets the console keep counts back and once
// on one that takes every write at once: both end with the same display
// memory, console state and platform cursor.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/raised_error.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_bytes.h"
#include "platform/process/process.h"
#include "platform/video/video.h"
#include "screen/console.h"
#include "fuzz/fuzz_host.h"

namespace {

constexpr size_t kPageZeroBytes = 25 * 80 * 2;
constexpr size_t kLongestText = 400;

uint8_t* PageZero() { return platform::video::Memory() + platform::video::kColourOffset; }

// Every byte outside page 0's cells gets a pattern that no console write
// would put there by chance; after each operation those bytes must be as laid.
constexpr size_t kPageZeroStart = platform::video::kColourOffset;
constexpr size_t kPageZeroEnd = kPageZeroStart + kPageZeroBytes;

std::vector<uint8_t>& Guard() {
  static std::vector<uint8_t> guard = [] {
    std::vector<uint8_t> pattern(platform::video::kMemoryBytes);
    for (size_t offset = 0; offset < pattern.size(); ++offset) pattern[offset] = static_cast<uint8_t>(offset * 131 + 0x5A);
    return pattern;
  }();
  return guard;
}

void LayGuard() {
  uint8_t* memory = platform::video::Memory();
  std::memcpy(memory, Guard().data(), kPageZeroStart);
  std::memcpy(memory + kPageZeroEnd, Guard().data() + kPageZeroEnd, platform::video::kMemoryBytes - kPageZeroEnd);
}

// The first offset outside page 0 whose byte changed, or 0 when none did.
size_t ChangedGuardOffset() {
  const uint8_t* memory = platform::video::Memory();
  const uint8_t* guard = Guard().data();
  const bool belowIntact = std::memcmp(memory, guard, kPageZeroStart) == 0;
  const bool aboveIntact =
      std::memcmp(memory + kPageZeroEnd, guard + kPageZeroEnd, platform::video::kMemoryBytes - kPageZeroEnd) == 0;
  if (belowIntact && aboveIntact) return 0;
  for (size_t offset = 0; offset < platform::video::kMemoryBytes; ++offset) {
    const bool inPageZero = offset >= kPageZeroStart && offset < kPageZeroEnd;
    if (!inPageZero && memory[offset] != guard[offset]) return offset;
  }
  return 0;
}

void CheckGuard(const char* operation) {
  const size_t changed = ChangedGuardOffset();
  FUZZ_CHECK(changed == 0, "%s wrote display memory at offset 0x%zx", operation, changed);
}

PrintEnding EndingOf(uint8_t byte) {
  switch (byte % 3) {
    case 0:
      return PrintEnding::NoEnding;
    case 1:
      return PrintEnding::NextZone;
    default:
      return PrintEnding::NewLine;
  }
}

// Mostly values near the valid ranges, sometimes any 16-bit value, sometimes left out.
std::optional<int16_t> Argument(fuzzing::InputBytes& input) {
  const uint8_t kind = input.Byte();
  if (kind % 4 == 0) return std::nullopt;
  if (kind % 4 == 1) return static_cast<int16_t>(input.Word());
  return static_cast<int16_t>(static_cast<int8_t>(input.Byte()));
}

bool SameState(const screen::ConsoleState& left, const screen::ConsoleState& right) {
  return left.cursorRow == right.cursorRow && left.cursorColumn == right.cursorColumn &&
         left.foreground == right.foreground && left.background == right.background &&
         left.attribute == right.attribute && left.outputColumn == right.outputColumn &&
         left.redirected == right.redirected;
}

void CheckCursor(const char* operation, bool placesPlatformCursor) {
  const screen::ConsoleState& console = screen::Console();
  FUZZ_CHECK(console.cursorRow >= 1 && console.cursorRow <= 25 && console.cursorColumn >= 1 &&
                 console.cursorColumn <= 81,
             "after %s the cursor stands at row %d column %d", operation, console.cursorRow, console.cursorColumn);
  if (!placesPlatformCursor || console.redirected) return;
  const platform::video::CursorPosition at = platform::video::GetCursorPosition(0);
  const int column = console.cursorColumn > 80 ? 80 : console.cursorColumn;
  FUZZ_CHECK(at.row + 1 == console.cursorRow && at.column + 1 == column,
             "after %s the platform cursor is at %d,%d, the console's at %d,%d", operation, at.row + 1, at.column + 1,
             console.cursorRow, console.cursorColumn);
}

// Runs one operation; gives its name, for the messages.
const char* RunOperation(fuzzing::InputBytes& input, bool& placesPlatformCursor) {
  placesPlatformCursor = true;
  switch (input.Byte() % 8) {
    case 0:
    case 1: {
      const PrintEnding ending = EndingOf(input.Byte());
      screen::PrintText(input.Bytes(input.Byte() % 2 == 0 ? input.Byte() % 16 : kLongestText * input.Byte() / 255),
                        ending);
      return "PrintText";
    }
    case 2: {
      const PrintEnding ending = EndingOf(input.Byte());
      screen::PrintNumber(std::bit_cast<float>(input.DoubleWord()), ending);
      return "PrintNumber (single)";
    }
    case 3: {
      const PrintEnding ending = EndingOf(input.Byte());
      screen::PrintNumber(static_cast<int16_t>(input.Word()), ending);
      return "PrintNumber (integer)";
    }
    case 4: {
      const std::optional<int16_t> row = Argument(input);
      screen::MoveCursor(row, Argument(input));
      return "MoveCursor";
    }
    case 5: {
      placesPlatformCursor = false;
      const std::optional<int16_t> foreground = Argument(input);
      screen::SetColor(foreground, Argument(input));
      return "SetColor";
    }
    case 6:
      placesPlatformCursor = false;
      screen::SetColor();
      return "SetColor()";
    default:
      screen::ClearScreen();
      return "ClearScreen";
  }
}

// The console opened as the input's first bytes say: redirected or not, and
// where the platform cursor stands.
void OpenAtStart(fuzzing::InputBytes& input, fuzzing::FuzzHost& host) {
  host.host().io.stdoutIsConsole = !input.Flag();
  const uint8_t row0 = input.Byte() % 25;
  const uint8_t column0 = input.Byte() % 80;
  platform::video::SetCursorPosition(0, row0, column0);
  screen::OpenConsole();
}

struct Ending {
  std::vector<uint8_t> memory;
  screen::ConsoleState console;
  platform::video::CursorPosition platformCursor;
};

// Every operation of the input, nothing looked at in between.
Ending RunUnobserved(const uint8_t* data, size_t size, bool keepsWritesPending) {
  fuzzing::InputBytes input(data, size);
  fuzzing::FuzzHost host;
  host.host().display.keepsWritesPending = keepsWritesPending;
  OpenAtStart(input, host);
  while (!input.empty()) {
    bool placesPlatformCursor = true;
    try {
      RunOperation(input, placesPlatformCursor);
    } catch (const ErrorNumber&) {
    }
  }
  screen::CloseConsole();
  const uint8_t* memory = platform::video::Memory();
  return {std::vector<uint8_t>(memory, memory + platform::video::kMemoryBytes), screen::Console(),
          platform::video::GetCursorPosition(0)};
}

void CheckKeptBackCountsChangeNothing(const uint8_t* data, size_t size) {
  const Ending atOnce = RunUnobserved(data, size, false);
  const Ending keptBack = RunUnobserved(data, size, true);
  size_t differs = 0;
  while (differs < atOnce.memory.size() && atOnce.memory[differs] == keptBack.memory[differs]) ++differs;
  FUZZ_CHECK(differs == atOnce.memory.size(),
             "with counts kept back display memory differs at offset 0x%zx: 0x%02x, at once 0x%02x", differs,
             keptBack.memory[differs], atOnce.memory[differs]);
  FUZZ_CHECK(SameState(atOnce.console, keptBack.console), "with counts kept back the console state differs");
  FUZZ_CHECK(atOnce.platformCursor.row == keptBack.platformCursor.row &&
                 atOnce.platformCursor.column == keptBack.platformCursor.column,
             "with counts kept back the platform cursor differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputBytes input(data, size);
  fuzzing::FuzzHost host;
  OpenAtStart(input, host);
  LayGuard();

  std::vector<uint8_t> pageBefore(kPageZeroBytes);
  while (!input.empty()) {
    const screen::ConsoleState stateBefore = screen::Console();
    std::memcpy(pageBefore.data(), PageZero(), kPageZeroBytes);
    bool placesPlatformCursor = true;
    const char* operation = "?";
    int16_t raised = 0;
    try {
      operation = RunOperation(input, placesPlatformCursor);
    } catch (const ErrorNumber& error) {
      raised = error.number;
    }
    FUZZ_CHECK(raised == 0 || raised == 5, "an operation raised %d", raised);
    if (raised != 0) {
      FUZZ_CHECK(SameState(stateBefore, screen::Console()), "a raising operation changed the console state");
      FUZZ_CHECK(std::memcmp(pageBefore.data(), PageZero(), kPageZeroBytes) == 0,
                 "a raising operation changed the screen");
      placesPlatformCursor = false;
    }
    CheckCursor(operation, placesPlatformCursor);
    CheckGuard(operation);
  }
  screen::CloseConsole();
  CheckCursor("CloseConsole", true);
  CheckGuard("CloseConsole");
  CheckKeptBackCountsChangeNothing(data, size);
  return 0;
}
