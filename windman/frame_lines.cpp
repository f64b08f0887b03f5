/*
 * Builds a window's frame as three strings of code page 437 bytes and sets a title into the top
 * one. BuildFrameLines looks up the eight characters of a style and makes each line from a first,
 * a fill and a last character. A title takes three calls in order: TitleFits decides whether it
 * shows, CutTitle shortens it, and OverlayTitle writes it without checking any length itself.
 */
#include "windman/frame_lines.h"

#include <algorithm>

namespace windman {
namespace {

// Code page 437 characters of one frame style.
struct FrameCharacters {
  char topLeft;
  char topFill;
  char topRight;
  char leftSide;
  char rightSide;
  char bottomLeft;
  char bottomFill;
  char bottomRight;
};

constexpr char Cp437(unsigned char code) { return static_cast<char>(code); }

constexpr FrameCharacters kFrameStyles[] = {
    // 1: single lines
    {Cp437(0xDA), Cp437(0xC4), Cp437(0xBF), Cp437(0xB3), Cp437(0xB3), Cp437(0xC0), Cp437(0xC4), Cp437(0xD9)},
    // 2: double lines
    {Cp437(0xC9), Cp437(0xCD), Cp437(0xBB), Cp437(0xBA), Cp437(0xBA), Cp437(0xC8), Cp437(0xCD), Cp437(0xBC)},
    // 3: double sides, single top and bottom
    {Cp437(0xD6), Cp437(0xC4), Cp437(0xB7), Cp437(0xBA), Cp437(0xBA), Cp437(0xD3), Cp437(0xC4), Cp437(0xBD)},
    // 4: single sides, double top and bottom
    {Cp437(0xD5), Cp437(0xCD), Cp437(0xB8), Cp437(0xB3), Cp437(0xB3), Cp437(0xD4), Cp437(0xCD), Cp437(0xBE)},
    // 5: half blocks
    {Cp437(0xDC), Cp437(0xDC), Cp437(0xDC), Cp437(0xDD), Cp437(0xDE), Cp437(0xDF), Cp437(0xDF), Cp437(0xDF)},
};

constexpr FrameCharacters kBlankFrame{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

const FrameCharacters& CharactersOf(int16_t frameStyle) {
  if (frameStyle >= 1 && frameStyle <= 5) return kFrameStyles[frameStyle - 1];
  return kBlankFrame;
}

std::string Line(char first, char fill, char last, int interiorWidth) {
  // A negative width counts as zero, so both end characters have a place; width 6 gives 8
  // characters.
  std::string line(static_cast<size_t>(std::max(interiorWidth, 0)) + 2, fill);
  line.front() = first;
  line.back() = last;
  return line;
}

}  // namespace

FrameLines BuildFrameLines(int16_t frameStyle, int interiorWidth) {
  const FrameCharacters& c = CharactersOf(frameStyle);
  return {Line(c.topLeft, c.topFill, c.topRight, interiorWidth), Line(c.leftSide, ' ', c.rightSide, interiorWidth),
          Line(c.bottomLeft, c.bottomFill, c.bottomRight, interiorWidth)};
}

bool TitleFits(std::string_view title, int interiorWidth) { return !title.empty() && interiorWidth >= 2; }

std::string_view CutTitle(std::string_view title, int interiorWidth) {
  return title.substr(0, static_cast<size_t>(std::max(interiorWidth - 2, 0)));
}

void OverlayTitle(std::string& topLine, std::string_view cutTitle) {
  topLine[1] = '[';
  // Replaces as many characters as it inserts, which keeps the length. At width 7 the line has 9
  // characters: "[" at index 1, "Hello" at 2 to 6, "]" at 7.
  topLine.replace(2, cutTitle.size(), cutTitle);
  topLine[2 + cutTitle.size()] = ']';
}

}  // namespace windman
