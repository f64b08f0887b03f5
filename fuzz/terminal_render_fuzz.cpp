// Fuzz target: the terminal renderer over arbitrary pairs of frames and
// terminal traits.
//
// The bytes it emits are played on a small model terminal: they must be
// nothing but glyphs (printable ASCII, or UTF-8 of code points outside the
// C0 and C1 control ranges; never 0x7F) and the escape sequences ESC [ row ;
// column H and ESC [ ... m, no glyph may fall past the terminal's last
// column, and afterwards every visible cell must show the next frame's glyph
// in its attribute's colours.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/input_bytes.h"
#include "platform/video/cp437.h"
#include "platform/video/terminal_render.h"

namespace {

using platform::presenter::Frame;
using platform::presenter::kFrameColumns;
using platform::presenter::kFrameRows;
using platform::presenter::TerminalTraits;

constexpr uint8_t kEscape = 0x1B;

struct ModelCell {
  std::string glyph;  // empty: never drawn
  std::string sgr;    // the colour sequence in force when it was drawn
};

class ModelTerminal {
 public:
  ModelTerminal(const TerminalTraits& traits, int rows, int columns)
      : traits_(traits), rows_(rows), columns_(columns), cells_(static_cast<size_t>(rows * columns)) {}

  ModelCell& Cell(int row, int column) { return cells_[static_cast<size_t>(row * columns_ + column)]; }

  void Play(std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const auto byte = static_cast<uint8_t>(bytes[at]);
      FUZZ_CHECK(byte != 0x7F, "DEL at byte %zu", at);
      if (byte == kEscape) {
        at = Sequence(bytes, at);
      } else {
        FUZZ_CHECK(byte >= 0x20, "control byte 0x%02x at byte %zu", byte, at);
        at = Glyph(bytes, at);
      }
    }
  }

 private:
  // ESC [ parameters (digits and semicolons) and a final H or m.
  size_t Sequence(std::string_view bytes, size_t start) {
    FUZZ_CHECK(start + 1 < bytes.size() && bytes[start + 1] == '[', "ESC not followed by [ at byte %zu", start);
    size_t end = start + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
    FUZZ_CHECK(end < bytes.size(), "unfinished escape sequence at byte %zu", start);
    const std::string_view parameters = bytes.substr(start + 2, end - start - 2);
    if (bytes[end] == 'm') {
      sgr_ = std::string(bytes.substr(start, end - start + 1));
    } else {
      FUZZ_CHECK(bytes[end] == 'H', "escape sequence ending in 0x%02x at byte %zu", static_cast<uint8_t>(bytes[end]),
                 start);
      const size_t semicolon = parameters.find(';');
      FUZZ_CHECK(semicolon != std::string_view::npos, "cursor move without a column at byte %zu", start);
      row_ = std::stoi(std::string(parameters.substr(0, semicolon))) - 1;
      column_ = std::stoi(std::string(parameters.substr(semicolon + 1))) - 1;
      FUZZ_CHECK(row_ >= 0 && row_ < rows_ && column_ >= 0 && column_ < columns_, "cursor moved off the picture to %d,%d",
                 row_ + 1, column_ + 1);
    }
    return end + 1;
  }

  // One glyph: one ASCII byte, or one UTF-8 sequence when the terminal takes UTF-8.
  size_t Glyph(std::string_view bytes, size_t start) {
    const auto lead = static_cast<uint8_t>(bytes[start]);
    size_t length = 1;
    uint32_t codePoint = lead;
    if (lead >= 0x80) {
      FUZZ_CHECK(traits_.utf8, "byte 0x%02x on a terminal without UTF-8", lead);
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      FUZZ_CHECK(lead >= 0xC2 && lead <= 0xF4 && start + length <= bytes.size(), "bad UTF-8 lead 0x%02x", lead);
      codePoint = lead & (0x7F >> length);
      for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(bytes[start + i]);
        FUZZ_CHECK((next & 0xC0) == 0x80, "bad UTF-8 continuation 0x%02x", next);
        codePoint = codePoint << 6 | (next & 0x3F);
      }
      FUZZ_CHECK(codePoint >= 0xA0, "C1 control U+%04X", codePoint);
    }
    FUZZ_CHECK(row_ >= 0 && column_ >= 0, "a glyph before any cursor move");
    FUZZ_CHECK(column_ < columns_, "a glyph past the last column on row %d", row_ + 1);
    FUZZ_CHECK(!sgr_.empty(), "a glyph before any colour was chosen");
    Cell(row_, column_) = {std::string(bytes.substr(start, length)), sgr_};
    ++column_;
    return start + length;
  }

  TerminalTraits traits_;
  int rows_;
  int columns_;
  std::vector<ModelCell> cells_;
  int row_ = -1;
  int column_ = -1;
  std::string sgr_;
};

// What a cell byte and an attribute byte must show as, worked out once.
const std::string& GlyphOf(uint8_t byte, bool utf8) {
  static const auto glyphs = [] {
    std::vector<std::string> table;
    for (int code = 0; code < 256; ++code) table.emplace_back(platform::presenter::Cp437Utf8(static_cast<uint8_t>(code)));
    for (int code = 0; code < 256; ++code) table.emplace_back(1, platform::presenter::Cp437Ascii(static_cast<uint8_t>(code)));
    return table;
  }();
  return glyphs[(utf8 ? 0 : 256) + byte];
}

const std::string& SgrOf(uint8_t attribute, bool truecolor) {
  static const auto sequences = [] {
    std::vector<std::string> table;
    for (bool exact : {false, true}) {
      for (int code = 0; code < 256; ++code) {
        table.push_back(platform::presenter::AttributeSgr(static_cast<uint8_t>(code), exact));
      }
    }
    return table;
  }();
  return sequences[(truecolor ? 256 : 0) + attribute];
}

Frame FrameFrom(fuzzing::InputBytes& input) {
  Frame frame{};
  const std::string bytes = input.Bytes(frame.size());
  // A short input repeats its bytes, so small inputs still fill whole frames.
  for (size_t i = 0; i < frame.size() && !bytes.empty(); ++i) frame[i] = static_cast<uint8_t>(bytes[i % bytes.size()]);
  return frame;
}

int Size(fuzzing::InputBytes& input, int usual) {
  const uint8_t byte = input.Byte();
  if (byte < 128) return usual;
  return static_cast<int>(static_cast<int8_t>(input.Byte()));  // also too small, negative or too large
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputBytes input(data, size);
  TerminalTraits traits;
  traits.utf8 = input.Flag();
  traits.truecolor = input.Flag();
  traits.rows = Size(input, kFrameRows);
  traits.columns = Size(input, kFrameColumns);
  const bool shownKnown = input.Flag();
  const uint8_t sameCells = input.Byte();  // how much of next repeats shown
  const Frame shown = FrameFrom(input);
  Frame next = FrameFrom(input);
  for (size_t i = 0; i < next.size(); ++i) {
    if ((i * 7 + sameCells) % 256 < sameCells) next[i] = shown[i];
  }

  const int rows = traits.rows < 0 ? 0 : traits.rows > kFrameRows ? kFrameRows : traits.rows;
  const int columns = traits.columns < 0 ? 0 : traits.columns > kFrameColumns ? kFrameColumns : traits.columns;
  ModelTerminal terminal(traits, rows, columns);
  if (shownKnown) {
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        const size_t index = static_cast<size_t>(row * kFrameColumns + column) * 2;
        terminal.Cell(row, column) = {GlyphOf(shown[index], traits.utf8),
                                      SgrOf(shown[index + 1], traits.truecolor)};
      }
    }
  }
  terminal.Play(platform::presenter::RenderChanges(shownKnown ? &shown : nullptr, next, traits));

  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const size_t index = static_cast<size_t>(row * kFrameColumns + column) * 2;
      const ModelCell& cell = terminal.Cell(row, column);
      FUZZ_CHECK(cell.glyph == GlyphOf(next[index], traits.utf8), "cell %d,%d shows the wrong glyph", row + 1,
                 column + 1);
      FUZZ_CHECK(cell.sgr == SgrOf(next[index + 1], traits.truecolor),
                 "cell %d,%d shows the wrong colours", row + 1, column + 1);
    }
  }
  return 0;
}
