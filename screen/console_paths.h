// Internal to the console: the two ways console output goes (into display
// memory, or to a redirected standard output) and the screen steps the
// console operations share.
#pragma once

#include <cstdint>
#include <string_view>

#include "screen/console.h"

namespace screen::console_detail {

constexpr int kScreenColumns = 80;
constexpr int kBottomRow = 25;       // outside the scrolling area
constexpr int kScrollBottomRow = 24; // rows 1-24 scroll

ConsoleState& MutableConsole();

// Screen path (console_screen.cpp).
void PrintOnScreen(std::string_view text, PrintEnding ending);
void ScrollConsoleRows();  // rows 1-24 up by one, row 24 blank in the current attribute
void EraseScreen();        // every cell blank in the current attribute, cursor home
void PlacePlatformCursor();
// Byte offset in display memory of the console's cell (row, column), both
// 1-based: page 0 of the colour display.
uint32_t CellOffset(int row, int column);

// Redirected path (console_redirected.cpp).
void PrintToStdout(std::string_view text, PrintEnding ending);

// The print-zone rule of both paths: from `column`, the blanks up to the
// start of the next 14-column zone when that zone still fits whole on the
// row; 0 when it does not (a new line then).
inline int BlanksToNextZone(int column) {
  constexpr int kZoneWidth = 14;
  const int used = column - 1;
  const int blanks = kZoneWidth - used % kZoneWidth;
  return blanks + kZoneWidth <= kScreenColumns - used ? blanks : 0;
}

// Cells left on a row from `column` (0 from column 81 on).
inline int RoomLeft(int column) { return column > kScreenColumns ? 0 : kScreenColumns - (column - 1); }

}  // namespace screen::console_detail
