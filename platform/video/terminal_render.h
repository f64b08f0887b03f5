// Turns a picture of the 80x25 text display into the bytes that bring a
// terminal up to date: only changed cells, cursor moves and colour changes
// only where needed. Pure functions, so tests drive them with two frames.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::presenter {

constexpr int kFrameRows = 25;
constexpr int kFrameColumns = 80;

// Cells as display memory holds them: character byte, then attribute byte,
// row after row.
using Frame = std::array<uint8_t, kFrameRows * kFrameColumns * 2>;

// What the terminal can do. rows and columns are the terminal's size; a
// smaller terminal shows the top-left part of the picture.
struct TerminalTraits {
  bool utf8 = true;
  bool truecolor = false;
  int rows = kFrameRows;
  int columns = kFrameColumns;
  bool noColour = false;  // NO_COLOR: reverse video and bold stand in for colours
};

// The SGR sequence that selects a text attribute: foreground bits 0-3,
// background bits 4-6, blink bit 7. Starts from a reset so nothing of the
// previous attribute (blink) survives.
std::string AttributeSgr(uint8_t attribute, bool truecolor);
// The same without any colour: reverse video for a background that is not
// black, bold for a bright foreground, blink for bit 7.
std::string AttributeSgrWithoutColour(uint8_t attribute);

// The bytes that change a terminal showing `shown` into one showing `next`.
// `shown` null: the terminal's content is unknown and every visible cell is
// drawn. Nothing but the cells' glyphs and escape sequences is emitted.
std::string RenderChanges(const Frame* shown, const Frame& next, const TerminalTraits& traits);

// A cursor move to a 0-based cell.
std::string CursorMoveTo(int row0, int column0);

inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kClearTerminal = "\x1b[0m\x1b[2J";

// The whole picture drawn on a cleared terminal with the cursor hidden, into
// `buffer`, without allocating (a signal handler draws it this way): gives
// its length, or 0 where it does not fit in `capacity` bytes.
size_t RenderWholePictureInto(char* buffer, size_t capacity, const Frame& frame, const TerminalTraits& traits);

}  // namespace platform::presenter
