// Reading the emulated display back in tests.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The characters of row `row` (1-based) of page 0, columns from..to inclusive.
std::string RowText(int row, int fromColumn = 1, int toColumn = 80);
// The whole of page 0 as 25 lines of 80 characters, for failure messages.
std::string ScreenText();

}  // namespace testsupport
