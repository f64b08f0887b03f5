#include "platform/video/terminal_render.h"

#include <algorithm>
#include <cstring>

#include "platform/video/cp437.h"

namespace platform::presenter {
namespace {

struct Rgb {
  int red, green, blue;
};

// The colours of the colour graphics adapter, in DOS colour order.
constexpr std::array<Rgb, 16> kCgaColours = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// DOS numbers the colours blue-green-red (bit 0 blue), ANSI red-green-blue.
constexpr std::array<int, 8> kAnsiOfDos = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

void AppendTrueColour(std::string& out, int selector, int dosColour) {
  const Rgb& rgb = kCgaColours[static_cast<size_t>(dosColour)];
  out += ';';
  AppendNumber(out, selector);
  out += ";2;";
  AppendNumber(out, rgb.red);
  out += ';';
  AppendNumber(out, rgb.green);
  out += ';';
  AppendNumber(out, rgb.blue);
}

void AppendAnsiForeground(std::string& out, int dosColour) {
  const int base = dosColour >= 8 ? 90 : 30;
  out += ';';
  AppendNumber(out, base + kAnsiOfDos[static_cast<size_t>(dosColour & 7)]);
}

void AppendAnsiBackground(std::string& out, int dosColour) {
  out += ';';
  AppendNumber(out, 40 + kAnsiOfDos[static_cast<size_t>(dosColour & 7)]);
}

void AppendGlyph(std::string& out, uint8_t byte, bool utf8) {
  if (utf8) {
    out += Cp437Utf8(byte);
  } else {
    out += Cp437Ascii(byte);
  }
}

size_t CellIndex(int row, int column) { return static_cast<size_t>(row * kFrameColumns + column) * 2; }

bool CellDiffers(const Frame* shown, const Frame& next, size_t index) {
  return shown == nullptr || (*shown)[index] != next[index] || (*shown)[index + 1] != next[index + 1];
}

}  // namespace

std::string AttributeSgr(uint8_t attribute, bool truecolor) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  std::string sgr = "\x1b[0";
  if (truecolor) {
    AppendTrueColour(sgr, 38, foreground);
    AppendTrueColour(sgr, 48, background);
  } else {
    AppendAnsiForeground(sgr, foreground);
    AppendAnsiBackground(sgr, background);
  }
  if (attribute & 0x80) sgr += ";5";
  sgr += 'm';
  return sgr;
}

std::string AttributeSgrWithoutColour(uint8_t attribute) {
  std::string sgr = "\x1b[0";
  if (attribute & 0x70) sgr += ";7";
  if (attribute & 0x08) sgr += ";1";
  if (attribute & 0x80) sgr += ";5";
  sgr += 'm';
  return sgr;
}

std::string CursorMoveTo(int row0, int column0) {
  std::string move = "\x1b[";
  AppendNumber(move, row0 + 1);
  move += ';';
  AppendNumber(move, column0 + 1);
  move += 'H';
  return move;
}

std::string RenderChanges(const Frame* shown, const Frame& next, const TerminalTraits& traits) {
  const int rows = std::clamp(traits.rows, 0, kFrameRows);
  const int columns = std::clamp(traits.columns, 0, kFrameColumns);
  std::string out;
  int cursorRow = -1;     // where the terminal's cursor stands after our last glyph
  int cursorColumn = -1;  // (-1: not known yet in this refresh)
  int attribute = -1;     // the attribute the terminal draws in (-1: not known)
  for (int row = 0; row < rows; ++row) {
    // Most rows are as shown: one comparison of the row passes them by.
    if (shown != nullptr &&
        std::memcmp(shown->data() + CellIndex(row, 0), next.data() + CellIndex(row, 0), kFrameColumns * 2) == 0) {
      continue;
    }
    for (int column = 0; column < columns; ++column) {
      const size_t index = CellIndex(row, column);
      if (!CellDiffers(shown, next, index)) continue;
      // Only a cell right after the last one on the same row needs no move:
      // after the last column the terminal's wrap rules differ by width.
      if (row != cursorRow || column != cursorColumn) out += CursorMoveTo(row, column);
      if (next[index + 1] != attribute) {
        attribute = next[index + 1];
        out += traits.noColour ? AttributeSgrWithoutColour(next[index + 1])
                               : AttributeSgr(next[index + 1], traits.truecolor);
      }
      AppendGlyph(out, next[index], traits.utf8);
      cursorRow = row;
      cursorColumn = column + 1;
    }
  }
  return out;
}

}  // namespace platform::presenter
