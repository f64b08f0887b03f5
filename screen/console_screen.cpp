// Console output into display memory: the character step with its control
// codes, the new-line step, and the one-pass write of a plain text.
#include <cstdint>

#include "platform/video/video.h"
#include "screen/console_paths.h"
#include "screen/pending_counts.h"
#include "screen/text_cells.h"

namespace screen::console_detail {
namespace {

constexpr int kTabWidth = 8;
constexpr uint8_t kBlank = 0x20;

// Cells the console is about to write: the counts kept back among them are
// written out first, then the cells are taken as display memory holds them.
uint8_t* CellsToWrite(int row, int column, int cells) {
  const uint32_t offset = CellOffset(row, column);
  WriteOutCountsOver(offset, cells);
  return platform::video::MemoryLeavingPendingWrites() + offset;
}

void NewLineStep();

// A byte shown as its glyph, at the cursor; a cursor past the last column
// first goes to the start of the next row.
void WriteGlyph(uint8_t byte) {
  ConsoleState& console = MutableConsole();
  if (console.cursorColumn > kScreenColumns) NewLineStep();
  uint8_t* cell = CellsToWrite(console.cursorRow, console.cursorColumn, 1);
  cell[0] = byte;
  cell[1] = console.attribute;
  ++console.cursorColumn;
}

void NewLineStep() {
  ConsoleState& console = MutableConsole();
  console.cursorColumn = 1;
  if (console.cursorRow == kBottomRow) console.cursorRow = kScrollBottomRow;
  if (console.cursorRow == kScrollBottomRow) {
    ScrollConsoleRows();
  } else {
    ++console.cursorRow;
  }
}

// Blanks up to the next tab stop (columns 9, 17, ..., 81); at least one.
void WriteTab() {
  do {
    WriteGlyph(kBlank);
  } while ((MutableConsole().cursorColumn - 1) % kTabWidth != 0);
}

bool InScrollingArea(int row) { return row <= kScrollBottomRow; }

void CursorRight() {
  ConsoleState& console = MutableConsole();
  if (console.cursorColumn < kScreenColumns) {
    ++console.cursorColumn;
  } else if (InScrollingArea(console.cursorRow) && console.cursorRow != kScrollBottomRow) {
    ++console.cursorRow;
    console.cursorColumn = 1;
  }
}

void CursorLeft() {
  ConsoleState& console = MutableConsole();
  if (console.cursorColumn > 1) {
    --console.cursorColumn;
  } else if (InScrollingArea(console.cursorRow) && console.cursorRow != 1) {
    --console.cursorRow;
    console.cursorColumn = kScreenColumns;
  }
}

void CursorUp() {
  ConsoleState& console = MutableConsole();
  if (InScrollingArea(console.cursorRow) && console.cursorRow != 1) --console.cursorRow;
}

void CursorDown() {
  ConsoleState& console = MutableConsole();
  if (console.cursorRow < kScrollBottomRow) ++console.cursorRow;
}

void CharacterStep(uint8_t byte) {
  switch (byte) {
    case 7:
      platform::video::Beep();
      break;
    case 9:
      WriteTab();
      break;
    case 10:
    case 13:
      NewLineStep();
      break;
    case 11:
      MutableConsole().cursorRow = 1;
      MutableConsole().cursorColumn = 1;
      break;
    case 12:
      EraseScreen();
      break;
    case 28:
      CursorRight();
      break;
    case 29:
      CursorLeft();
      break;
    case 30:
      CursorUp();
      break;
    case 31:
      CursorDown();
      break;
    default:
      WriteGlyph(byte);
  }
}

// A text with no control code that fits the room left on the row can be
// written cell by cell without any of the character step's decisions.
bool WritableInOnePass(std::string_view text) {
  if (static_cast<int>(text.size()) > RoomLeft(MutableConsole().cursorColumn)) return false;
  return !HoldsControl(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A one-pass text whose cells already hold it, in the attribute, with no
// kept count among them: printing it changes no cell.
bool LeavesCellsAsTheyAre(std::string_view text) {
  const ConsoleState& console = MutableConsole();
  if (text.empty() || !WritableInOnePass(text)) return false;
  const uint32_t offset = CellOffset(console.cursorRow, console.cursorColumn);
  const auto cells = static_cast<int>(text.size());
  if (CountsKeptOver(offset, cells)) return false;
  return CellsHold(platform::video::MemoryLeavingPendingWrites() + offset,
                   reinterpret_cast<const uint8_t*>(text.data()), text.size(), console.attribute);
}

void WriteInOnePass(std::string_view text) {
  ConsoleState& console = MutableConsole();
  if (text.empty()) return;
  PutCells(CellsToWrite(console.cursorRow, console.cursorColumn, static_cast<int>(text.size())),
           reinterpret_cast<const uint8_t*>(text.data()), text.size(), console.attribute);
  console.cursorColumn = static_cast<uint8_t>(console.cursorColumn + text.size());
}

// To the start of the next print zone that fits whole on the row, else a new line.
void NextZoneStep() {
  const int blanks = BlanksToNextZone(MutableConsole().cursorColumn);
  if (blanks > 0) {
    for (int i = 0; i < blanks; ++i) WriteGlyph(kBlank);
  } else {
    NewLineStep();
  }
}

}  // namespace

void PrintOnScreen(std::string_view text, PrintEnding ending) {
  ConsoleState& console = MutableConsole();
  if (ending == PrintEnding::NoEnding && LeavesCellsAsTheyAre(text)) {
    // A label printed again where it stands: only the cursor moves.
    console.cursorColumn = static_cast<uint8_t>(console.cursorColumn + text.size());
    return;
  }
  if (static_cast<int>(text.size()) > RoomLeft(console.cursorColumn) && console.cursorColumn != 1) NewLineStep();
  if (WritableInOnePass(text)) {
    WriteInOnePass(text);
  } else {
    for (const char byte : text) CharacterStep(static_cast<uint8_t>(byte));
  }
  switch (ending) {
    case PrintEnding::NoEnding:
      break;
    case PrintEnding::NewLine:
      NewLineStep();
      break;
    case PrintEnding::NextZone:
      NextZoneStep();
      break;
  }
}

void ScrollConsoleRows() {
  const auto lastColumn = static_cast<uint8_t>(platform::video::State().columns - 1);
  platform::video::ScrollUp(1, MutableConsole().attribute, 0, 0, kScrollBottomRow - 1, lastColumn);
}

void EraseScreen() {
  ConsoleState& console = MutableConsole();
  const auto lastColumn = static_cast<uint8_t>(platform::video::State().columns - 1);
  platform::video::ScrollUp(0, console.attribute, 0, 0, kScrollBottomRow - 1, lastColumn);
  platform::video::ScrollUp(0, console.attribute, kBottomRow - 1, 0, kBottomRow - 1, lastColumn);
  console.cursorRow = 1;
  console.cursorColumn = 1;
}

uint32_t CellOffset(int row, int column) {
  const int columns = platform::video::State().columns;
  return platform::video::kColourOffset + static_cast<uint32_t>((row - 1) * columns + (column - 1)) * 2;
}

void PlacePlatformCursor() {
  const ConsoleState& console = MutableConsole();
  const int column = console.cursorColumn > kScreenColumns ? kScreenColumns : console.cursorColumn;
  platform::video::SetCursorPosition(0, static_cast<uint8_t>(console.cursorRow - 1), static_cast<uint8_t>(column - 1));
}

}  // namespace screen::console_detail
