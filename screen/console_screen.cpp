// Console output into display memory: the character step with its control
// codes, the new-line step, and the one-pass write of a plain text.
#include <cstdint>
#include <cstring>

#include "platform/video/video.h"
#include "screen/console_paths.h"
#include "screen/vector_paths.h"

namespace screen::console_detail {
namespace {

constexpr int kTabWidth = 8;
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kFirstGlyphAfterControls = 32;

// Page 0 of the colour display memory, cell (row, column), both 1-based.
uint8_t* CellAt(int row, int column) {
  const int columns = platform::video::State().columns;
  return platform::video::Memory() + platform::video::kColourOffset +
         static_cast<size_t>((row - 1) * columns + (column - 1)) * 2;
}

void NewLineStep();

// A byte shown as its glyph, at the cursor; a cursor past the last column
// first goes to the start of the next row.
void WriteGlyph(uint8_t byte) {
  ConsoleState& console = MutableConsole();
  if (console.cursorColumn > kScreenColumns) NewLineStep();
  uint8_t* cell = CellAt(console.cursorRow, console.cursorColumn);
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

#if DRAVELT_VECTOR_PATHS
// Console texts are short (a label, a number), so they are handled in at
// most a few loads of 16, 8 or 4 bytes. A text that is not a multiple of the
// load size takes one more load that ends at its last byte and overlaps the
// one before: checking a byte twice or writing a cell twice with the same
// value changes nothing, and no byte past the text is read or written.
__m128i Load4(const uint8_t* from) {
  int32_t bytes;
  std::memcpy(&bytes, from, sizeof bytes);
  return _mm_cvtsi32_si128(bytes);
}
__m128i Load8(const uint8_t* from) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)); }
__m128i Load16(const uint8_t* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }

// Lanes (one bit each, lowest first) that hold a control code: a byte is one
// exactly when none of its top three bits is set.
int ControlLanes(__m128i bytes) {
  const __m128i topBits = _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xE0)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(topBits, _mm_setzero_si128()));
}

bool HoldsControl(const uint8_t* text, size_t size) {
  if (size >= 16) {
    for (size_t at = 0; at + 16 <= size; at += 16) {
      if (ControlLanes(Load16(text + at)) != 0) return true;
    }
    return ControlLanes(Load16(text + size - 16)) != 0;
  }
  if (size >= 8) return ControlLanes(_mm_unpacklo_epi64(Load8(text), Load8(text + size - 8))) != 0;
  if (size >= 4) return (ControlLanes(_mm_unpacklo_epi32(Load4(text), Load4(text + size - 4))) & 0xFF) != 0;
  bool holdsControl = false;
  for (size_t i = 0; i < size; ++i) holdsControl |= text[i] < kFirstGlyphAfterControls;
  return holdsControl;
}

// The cells of `size` characters in one attribute, from `cell` on.
void PutCells(uint8_t* cell, const uint8_t* text, size_t size, uint8_t attribute) {
  const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
  const auto put16 = [&](size_t at) {
    const __m128i characters = Load16(text + at);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * at), _mm_unpacklo_epi8(characters, attributes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * at + 16), _mm_unpackhi_epi8(characters, attributes));
  };
  const auto put8 = [&](size_t at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * at), _mm_unpacklo_epi8(Load8(text + at), attributes));
  };
  const auto put4 = [&](size_t at) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cell + 2 * at), _mm_unpacklo_epi8(Load4(text + at), attributes));
  };
  if (size >= 16) {
    for (size_t at = 0; at + 16 <= size; at += 16) put16(at);
    put16(size - 16);
  } else if (size >= 8) {
    put8(0);
    put8(size - 8);
  } else if (size >= 4) {
    put4(0);
    put4(size - 4);
  } else {
    for (size_t i = 0; i < size; ++i) {
      cell[2 * i] = text[i];
      cell[2 * i + 1] = attribute;
    }
  }
}
#else
bool HoldsControl(const uint8_t* text, size_t size) {
  // Every byte is looked at (no early exit), which lets the compiler check
  // many at once.
  bool holdsControl = false;
  for (size_t i = 0; i < size; ++i) holdsControl |= text[i] < kFirstGlyphAfterControls;
  return holdsControl;
}

void PutCells(uint8_t* cell, const uint8_t* text, size_t size, uint8_t attribute) {
  for (size_t i = 0; i < size; ++i) {
    cell[2 * i] = text[i];
    cell[2 * i + 1] = attribute;
  }
}
#endif

// A text with no control code that fits the room left on the row can be
// written cell by cell without any of the character step's decisions.
bool WritableInOnePass(std::string_view text) {
  if (static_cast<int>(text.size()) > RoomLeft(MutableConsole().cursorColumn)) return false;
  return !HoldsControl(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void WriteInOnePass(std::string_view text) {
  ConsoleState& console = MutableConsole();
  if (text.empty()) return;
  PutCells(CellAt(console.cursorRow, console.cursorColumn), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
           console.attribute);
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
  const ConsoleState& console = MutableConsole();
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

void PlacePlatformCursor() {
  const ConsoleState& console = MutableConsole();
  const int column = console.cursorColumn > kScreenColumns ? kScreenColumns : console.cursorColumn;
  platform::video::SetCursorPosition(0, static_cast<uint8_t>(console.cursorRow - 1), static_cast<uint8_t>(column - 1));
}

}  // namespace screen::console_detail
