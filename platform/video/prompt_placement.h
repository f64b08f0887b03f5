// Where the shell's prompt goes when the program gives the terminal back:
// column 1 of the row below the lowest row of the picture that holds
// anything, so the prompt never lands inside the picture.
#pragma once

#include <string>

#include "platform/video/terminal_render.h"

namespace platform::presenter {

// A cell holds something drawn when its character is not a blank (0x00,
// 0x20, 0xFF) or its background is not black.
bool CellIsDrawn(uint8_t character, uint8_t attribute);

// 0-based row below the lowest drawn row among the first `visibleRows` rows
// of `frame` (at most 25); 0 when nothing is drawn.
int RowBelowPicture(const Frame& frame, int visibleRows);

// The bytes that put the terminal's cursor at column 1 of that row; where
// the row lies below the terminal's last one, the cursor goes to the last
// row and one line feed scrolls the terminal up by a line.
std::string PromptPlacementBytes(const Frame& frame, int terminalRows);

}  // namespace platform::presenter
