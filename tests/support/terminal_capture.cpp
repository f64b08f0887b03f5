/*
 * Turns captured terminal text with escape sequences into a grid of cells with DOS colour numbers.
 * ParseCapture walks the bytes once: SGR sequences change a pen, and each glyph is stored with the
 * colours the pen has at that moment. The screen's text methods then give the glyphs back for
 * comparison and messages. The cursor fields keep their defaults here and are the caller's to
 * fill.
 */
#include "tests/support/terminal_capture.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace testsupport {
namespace {

// DOS numbers the colours blue-green-red, ANSI red-green-blue; the mapping
// swaps 1 and 4, 3 and 6 and is its own inverse.
constexpr std::array<int, 8> kDosOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// Indexed by DOS colour number. Entry 6 is brown, AA 55 00, so a dark yellow of AA AA 00 matches
// nothing.
constexpr std::array<std::array<int, 3>, 16> kCgaRgb = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// Only an exact match counts: 255,85,85 is entry 12, but 255,85,84 gives kOtherColour.
int DosOfRgb(int red, int green, int blue) {
  for (size_t colour = 0; colour < kCgaRgb.size(); ++colour) {
    if (kCgaRgb[colour] == std::array<int, 3>{red, green, blue}) return static_cast<int>(colour);
  }
  return kOtherColour;
}

// The bright half keeps the same swap: index 9 becomes 8 + kDosOfAnsi[1] = 12. Indexes from 16 up
// are kOtherColour even where their RGB value would be in the table.
int DosOfIndexed(int index) {
  if (index < 8) return kDosOfAnsi[static_cast<size_t>(index)];
  if (index < 16) return 8 + kDosOfAnsi[static_cast<size_t>(index - 8)];
  return kOtherColour;
}

// An empty parameter counts as 0 and the last value is pushed even without digits, so an empty
// text gives {0}, a reset, and "1;;31" gives {1, 0, 31}.
std::vector<int> SgrParameters(std::string_view text) {
  std::vector<int> parameters;
  int value = 0;
  for (const char c : text) {
    if (c == ';' || c == ':') {
      parameters.push_back(value);
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
    }
  }
  parameters.push_back(value);
  return parameters;
}

// The attributes for the next glyph; a newly made Pen is the state after SGR 0.
struct Pen {
  int foreground = kDefaultColour;
  int background = kDefaultColour;
  bool blink = false;
};

// An extended colour (38/48 ;5;n or ;2;r;g;b) starting at parameters[i];
// advances i past it.
int ExtendedColour(const std::vector<int>& parameters, size_t& i) {
  if (i + 2 < parameters.size() && parameters[i + 1] == 5) {
    const int colour = DosOfIndexed(parameters[i + 2]);
    // i stops on the colour's last parameter because the loop in ApplySgr adds one more. For {38,
    // 5, 9, 5} it goes from 0 to 2, and the loop then reads the final 5 as blink.
    i += 2;
    return colour;
  }
  if (i + 4 < parameters.size() && parameters[i + 1] == 2) {
    const int colour = DosOfRgb(parameters[i + 2], parameters[i + 3], parameters[i + 4]);
    i += 4;
    return colour;
  }
  // In a cut-off or unknown form the rest is dropped, so that its numbers are not taken for codes
  // of their own.
  i = parameters.size();
  return kOtherColour;
}

// Parameters take effect from left to right, so "0;91" resets first and then sets foreground 8 +
// kDosOfAnsi[1] = 12. Codes without a branch, such as 1 for bold, leave the pen alone.
void ApplySgr(Pen& pen, std::string_view text) {
  const std::vector<int> parameters = SgrParameters(text);
  for (size_t i = 0; i < parameters.size(); ++i) {
    const int p = parameters[i];
    if (p == 0) {
      pen = Pen{};
    } else if (p == 5 || p == 6) {
      pen.blink = true;
    } else if (p == 25) {
      pen.blink = false;
    } else if (p >= 30 && p <= 37) {
      pen.foreground = kDosOfAnsi[static_cast<size_t>(p - 30)];
    } else if (p >= 90 && p <= 97) {
      pen.foreground = 8 + kDosOfAnsi[static_cast<size_t>(p - 90)];
    } else if (p >= 40 && p <= 47) {
      pen.background = kDosOfAnsi[static_cast<size_t>(p - 40)];
    } else if (p >= 100 && p <= 107) {
      pen.background = 8 + kDosOfAnsi[static_cast<size_t>(p - 100)];
    } else if (p == 39) {
      pen.foreground = kDefaultColour;
    } else if (p == 49) {
      pen.background = kDefaultColour;
    } else if (p == 38) {
      pen.foreground = ExtendedColour(parameters, i);
    } else if (p == 48) {
      pen.background = ExtendedColour(parameters, i);
    }
  }
}

// A continuation or invalid lead byte counts as one byte, so the parser moves forward on any
// input.
size_t Utf8Length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::string TerminalScreen::RowText(int row0, int fromColumn0, int toColumn0) const {
  if (row0 < 0 || row0 >= static_cast<int>(cells.size())) return {};
  const auto& row = cells[static_cast<size_t>(row0)];
  // Clamping to the row's last column also handles the default toColumn0, the largest int.
  const int last = std::min(toColumn0, static_cast<int>(row.size()) - 1);
  std::string text;
  for (int column = std::max(fromColumn0, 0); column <= last; ++column) {
    text += row[static_cast<size_t>(column)].glyph;
  }
  return text;
}

std::string TerminalScreen::Text() const {
  std::string text;
  for (size_t row = 0; row < cells.size(); ++row) text += RowText(static_cast<int>(row)) + "\n";
  text += "cursor " + std::to_string(cursorRow) + "," + std::to_string(cursorColumn) +
          (cursorVisible ? " visible" : " hidden") + "\n";
  return text;
}

TerminalScreen ParseCapture(std::string_view capture, int rows, int columns) {
  TerminalScreen screen;
  // Cells start as spaces in the default colours, and stay so where a captured line ends early.
  screen.cells.assign(static_cast<size_t>(rows), std::vector<TerminalCell>(static_cast<size_t>(columns)));
  Pen pen;  // tmux carries its attributes from line to line
  int row = 0;
  int column = 0;
  size_t i = 0;
  while (i < capture.size() && row < rows) {
    const auto byte = static_cast<unsigned char>(capture[i]);
    if (byte == '\n') {
      ++row;
      column = 0;
      ++i;
    } else if (byte == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
      // A sequence ends at its first byte from 0x40 to 0x7E. Only those ending in m change the
      // pen; others are skipped, and an unfinished one puts i past the end, which stops the loop.
      size_t end = i + 2;
      while (end < capture.size() && (static_cast<unsigned char>(capture[end]) < 0x40 ||
                                       static_cast<unsigned char>(capture[end]) > 0x7E)) {
        ++end;
      }
      if (end < capture.size() && capture[end] == 'm') ApplySgr(pen, capture.substr(i + 2, end - i - 2));
      i = end + 1;
    } else {
      // A glyph cut off at the end of the capture keeps just the bytes that are there. Each glyph
      // takes one column, and those past the last column are counted but not stored.
      const size_t length = std::min(Utf8Length(byte), capture.size() - i);
      if (column < columns) {
        screen.cells[static_cast<size_t>(row)][static_cast<size_t>(column)] =
            TerminalCell{std::string(capture.substr(i, length)), pen.foreground, pen.background, pen.blink};
      }
      ++column;
      i += length;
    }
  }
  return screen;
}

}  // namespace testsupport
