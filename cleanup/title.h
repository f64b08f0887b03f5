// The title screen and its centred credit lines.
#pragma once

#include <string_view>

namespace cleanup {

// Clears the screen, builds WindowTitle and prints the two credit lines on
// rows 12 and 13; leaves the cursor at row 14, column 1, in 15 on 0.
void ShowTitle();

// Prints a text centred on the cursor's row, then ends the line.
void CenterLine(std::string_view text);

}  // namespace cleanup
