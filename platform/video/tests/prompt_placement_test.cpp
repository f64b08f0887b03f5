// Where the prompt goes at the end: below the lowest drawn row of the
// picture, scrolling once where the terminal has no row below it.
#include "platform/video/prompt_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::presenter {
namespace {

// Builds pictures from a few drawn cells and compares the exact bytes PromptPlacementBytes returns
// for a given terminal height. FrameOf lays the cells of a case over an empty picture, so the
// table names only what differs from blanks in 0x07. Rows in the table are 1-based, like those in
// the expected cursor sequences.
struct DrawnCell {
  int row1;
  uint8_t character;
  // Bits 4-6 choose the background. A blank in 0x17 stands on blue and counts as drawn, while one
  // in 0x8F has a black background plus the blink bit and does not.
  uint8_t attribute;
};

Frame FrameOf(const std::vector<DrawnCell>& cells) {
  Frame frame{};
  for (size_t i = 0; i < frame.size(); i += 2) {
    frame[i] = ' ';
    frame[i + 1] = 0x07;
  }
  for (const DrawnCell& cell : cells) {
    // The column is fixed at 40 because the cases differ by row. Row 20 gives (19 * 80 + 40) * 2 =
    // 3120. row1 must lie in 1-25, and two cells on one row would overwrite each other.
    const size_t index = static_cast<size_t>((cell.row1 - 1) * kFrameColumns + 40) * 2;
    frame[index] = cell.character;
    frame[index + 1] = cell.attribute;
  }
  return frame;
}

TEST(PromptPlacement, BelowTheLowestDrawnVisibleRow) {
  const struct {
    const char* what;
    std::vector<DrawnCell> cells;
    int terminalRows;
    std::string bytes;
  } cases[] = {
      {"nothing drawn", {}, 25, "\x1b[1;1H"},
      {"Bye! on row 20", {{20, 'B', 0x07}}, 25, "\x1b[21;1H"},
      {"usage text down to row 16", {{14, 'I', 0x0F}, {16, 'E', 0x0F}}, 25, "\x1b[17;1H"},
      {"window border row 11 above credits row 13", {{11, 0xCD, 0x1E}, {13, '(', 0x0F}}, 25, "\x1b[14;1H"},
      {"a blank on blue counts", {{11, ' ', 0x17}}, 25, "\x1b[12;1H"},
      {"NUL, blank and 0xFF on black do not count", {{5, 'x', 0x07}, {8, 0x00, 0x0F}, {9, 0xFF, 0x07}, {10, ' ', 0x8F}}, 25,
       "\x1b[6;1H"},
      {"a glyph in black on black counts", {{7, 'x', 0x00}}, 25, "\x1b[8;1H"},
      {"row 25 drawn: scroll once", {{25, 'z', 0x07}}, 25, "\x1b[25;1H\r\n"},
      {"60x20: Bye! on the last row scrolls", {{20, 'B', 0x07}}, 20, "\x1b[20;1H\r\n"},
      {"60x20: rows below the terminal do not count", {{13, 'c', 0x0F}, {22, 'x', 0x07}}, 20, "\x1b[14;1H"},
      {"taller terminal: the row below row 25", {{25, 'z', 0x07}}, 40, "\x1b[26;1H"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PromptPlacementBytes(FrameOf(c.cells), c.terminalRows), c.bytes) << c.what;
  }
}

}  // namespace
}  // namespace platform::presenter
