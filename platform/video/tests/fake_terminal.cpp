/*
 * Replays terminal output onto a grid of cells so that tests can check the resulting picture
 * instead of raw bytes. Feed splits the input into escape sequences, bells and glyphs; Sequence
 * updates the cursor, the current SGR and the grid, and Glyph stores a character with that SGR and
 * advances the cursor. Input outside this small set is recorded as a problem and does not stop the
 * test by itself.
 */
#include "platform/video/tests/fake_terminal.h"

#include <algorithm>
#include <cstdio>

namespace videotest {
namespace {

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Length of a UTF-8 sequence from its first byte; 0 for a byte that cannot
// start one.
size_t Utf8Length(unsigned char lead) {
  // The length comes from the lead byte alone; a continuation byte (0x80 to 0xBF) matches no case
  // and yields 0.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

FakeTerminal::FakeTerminal(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<size_t>(rows * columns)) {}

void FakeTerminal::Feed(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1B) {
      // CSI: ESC [ parameters intermediates final
      size_t end = i + 1;
      if (end >= bytes.size() || bytes[end] != '[') {
        problems_.push_back("ESC not followed by [");
        ++i;
        continue;
      }
      ++end;
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
             static_cast<unsigned char>(bytes[end]) <= 0x3F) {
        ++end;
      }
      if (end >= bytes.size() || static_cast<unsigned char>(bytes[end]) < 0x40 ||
          static_cast<unsigned char>(bytes[end]) > 0x7E) {
        problems_.push_back("unfinished escape sequence");
        // The rest of the input is dropped and nothing carries over to the next Feed, so a
        // sequence must not be split between two calls.
        return;
      }
      Sequence(std::string(bytes.substr(i + 1, end - i)));
      i = end + 1;
    } else if (byte == 0x07) {
      ++bells_;
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      // Carriage return and line feed land here too: they are reported and do not move the cursor.
      problems_.push_back("control byte " + Hex(byte));
      ++i;
    } else {
      const size_t length = Utf8Length(byte);
      if (length == 0 || i + length > bytes.size()) {
        problems_.push_back("bad UTF-8 lead " + Hex(byte));
        ++i;
        continue;
      }
      Glyph(std::string(bytes.substr(i, length)));
      i += length;
    }
  }
}

void FakeTerminal::Sequence(const std::string& body) {
  sequences_.push_back(body);
  const char final = body.back();
  const std::string parameters = body.substr(1, body.size() - 2);
  if (final == 'm') {
    // The new parameters replace the old ones rather than adding to them, which fits a renderer
    // whose SGR sequences each start with a reset.
    sgr_ = parameters;
  } else if (final == 'H') {
    int row = 1;
    int column = 1;
    std::sscanf(parameters.c_str(), "%d;%d", &row, &column);
    cursorRow_ = std::clamp(row - 1, 0, rows_ - 1);
    cursorColumn_ = std::clamp(column - 1, 0, columns_ - 1);
  } else if (body == "[2J") {
    ++clears_;
    for (FakeCell& cell : cells_) cell = FakeCell{" ", sgr_};
  } else if (body == "[?25l") {
    cursorVisible_ = false;
  } else if (body == "[?25h") {
    cursorVisible_ = true;
  } else {
    problems_.push_back("unexpected sequence " + body);
  }
}

void FakeTerminal::Glyph(const std::string& glyph) {
  // The column may equal columns_ after a glyph in the last cell. Only a further glyph without a
  // move is a problem, as this terminal does not wrap.
  if (cursorColumn_ >= columns_) {
    problems_.push_back("glyph past the right edge");
    return;
  }
  cells_[Index(cursorRow_, cursorColumn_)] = FakeCell{glyph, sgr_};
  ++cursorColumn_;
  ++glyphsDrawn_;
}

}  // namespace videotest
