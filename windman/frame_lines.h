// The three lines a window is built of (top border, middle line, bottom
// border) and the title set into the top border.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace windman {

struct FrameLines {
  std::string top;     // corner, fill, corner
  std::string middle;  // side, blanks, side
  std::string bottom;  // corner, fill, corner
};

// Lines of interiorWidth + 2 characters in the given frame style (1-5; any
// other style is a blank frame).
FrameLines BuildFrameLines(int16_t frameStyle, int interiorWidth);

// Whether a title shows at all: it needs one and a top border of at least
// four characters (two corners and the brackets).
bool TitleFits(std::string_view title, int interiorWidth);

// The part of the title that fits between the brackets.
std::string_view CutTitle(std::string_view title, int interiorWidth);

// Puts "[", the cut title and "]" into the top border from its second
// character on; the border keeps its length and its other characters.
void OverlayTitle(std::string& topLine, std::string_view cutTitle);

}  // namespace windman
