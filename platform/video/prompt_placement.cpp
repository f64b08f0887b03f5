/*
 * Scans a frame from the bottom row up for the lowest drawn cell and turns the row after it into a
 * cursor move.
 */
#include "platform/video/prompt_placement.h"

#include <algorithm>

namespace platform::presenter {

bool CellIsDrawn(uint8_t character, uint8_t attribute) {
  const bool blank = character == 0x00 || character == 0x20 || character == 0xFF;
  return !blank || (attribute & 0x70) != 0;
}

int RowBelowPicture(const Frame& frame, int visibleRows) {
  for (int row = std::min(visibleRows, kFrameRows) - 1; row >= 0; --row) {
    for (int column = 0; column < kFrameColumns; ++column) {
      const size_t index = static_cast<size_t>(row * kFrameColumns + column) * 2;
      if (CellIsDrawn(frame[index], frame[index + 1])) return row + 1;
    }
  }
  return 0;
}

std::string PromptPlacementBytes(const Frame& frame, int terminalRows) {
  const int rows = std::max(terminalRows, 1);
  const int below = RowBelowPicture(frame, rows);
  if (below < rows) return CursorMoveTo(below, 0);
  // With 20 terminal rows and the twentieth drawn, below equals rows, so the line feed on the last
  // row has to make the free line.
  return CursorMoveTo(rows - 1, 0) + "\r\n";
}

}  // namespace platform::presenter
