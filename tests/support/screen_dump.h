// Reading the emulated display back in tests (page 0 of the installed
// host's colour display unless a page is given).
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The character and attribute of a cell of a colour page (80 columns, rows
// and columns from 1); 0 for a cell off the page.
uint8_t CharAt(int row, int column, int page = 0);
uint8_t AttributeAt(int row, int column, int page = 0);

// The characters of row `row` (1-based) of page 0, columns from..to inclusive.
std::string RowText(int row, int fromColumn = 1, int toColumn = 80);
// The whole of page 0 as 25 lines of 80 characters, for failure messages.
std::string ScreenText();

}  // namespace testsupport
