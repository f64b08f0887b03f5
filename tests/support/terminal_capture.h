// A terminal screen as `tmux capture-pane -p -e` shows it: the glyph and
// colours of every cell, read back from the capture's text and SGR codes.
//
// Colours of a captured cell are DOS colour numbers 0-15, mapped back from
// the 16 ANSI colours (SGR 30-37, 90-97, 40-47, 100-107, 38;5;0-15) or from
// the exact CGA RGB values (SGR 38;2;r;g;b). kDefaultColour is the
// terminal's default colour, kOtherColour any other colour.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

constexpr int kDefaultColour = -1;
constexpr int kOtherColour = -2;

struct TerminalCell {
  std::string glyph = " ";  // UTF-8
  int foreground = kDefaultColour;
  int background = kDefaultColour;
  bool blink = false;
};

struct TerminalScreen {
  std::vector<std::vector<TerminalCell>> cells;  // rows of cells, 0-based
  int cursorRow = -1;                            // 0-based
  int cursorColumn = -1;                         // 0-based
  bool cursorVisible = false;

  // The glyphs of a row (0-based), columns from..to (0-based, inclusive;
  // empty when to is before from); to the end of the row by default.
  std::string RowText(int row0, int fromColumn0 = 0, int toColumn0 = std::numeric_limits<int>::max()) const;
  // Every row, one line each, for failure messages.
  std::string Text() const;
};

// Parses the output of `tmux capture-pane -p -e` into rows x columns cells.
TerminalScreen ParseCapture(std::string_view capture, int rows, int columns);

}  // namespace testsupport
