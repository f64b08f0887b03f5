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

// Where rendered bytes go: a text that grows.
class TextSink {
 public:
  explicit TextSink(std::string& text) : text_(text) {}
  void Add(std::string_view bytes) { text_ += bytes; }
  void Add(char byte) { text_ += byte; }

 private:
  std::string& text_;
};

// Or a fixed buffer, which allocates nothing (a signal handler renders into
// one). Bytes past its end are counted, not stored.
class BufferSink {
 public:
  BufferSink(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void Add(std::string_view bytes) {
    if (size_ + bytes.size() <= capacity_) std::memcpy(buffer_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void Add(char byte) {
    if (size_ < capacity_) buffer_[size_] = byte;
    ++size_;
  }
  size_t BytesAdded() const { return size_; }
  bool Overflowed() const { return size_ > capacity_; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t size_ = 0;
};

// A number (never negative here) in decimal, without the locale or an allocation.
template <typename Sink>
void AddNumber(Sink& out, int value) {
  char digits[10];
  size_t count = 0;
  auto rest = static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count != 0) out.Add(digits[--count]);
}

template <typename Sink>
void AddTrueColour(Sink& out, int selector, int dosColour) {
  const Rgb& rgb = kCgaColours[static_cast<size_t>(dosColour)];
  out.Add(';');
  AddNumber(out, selector);
  out.Add(";2;");
  AddNumber(out, rgb.red);
  out.Add(';');
  AddNumber(out, rgb.green);
  out.Add(';');
  AddNumber(out, rgb.blue);
}

template <typename Sink>
void AddAttributeSgr(Sink& out, uint8_t attribute, bool truecolor) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  out.Add("\x1b[0");
  if (truecolor) {
    AddTrueColour(out, 38, foreground);
    AddTrueColour(out, 48, background);
  } else {
    out.Add(';');
    AddNumber(out, (foreground >= 8 ? 90 : 30) + kAnsiOfDos[static_cast<size_t>(foreground & 7)]);
    out.Add(';');
    AddNumber(out, 40 + kAnsiOfDos[static_cast<size_t>(background)]);
  }
  if (attribute & 0x80) out.Add(";5");
  out.Add('m');
}

template <typename Sink>
void AddAttributeSgrWithoutColour(Sink& out, uint8_t attribute) {
  out.Add("\x1b[0");
  if (attribute & 0x70) out.Add(";7");
  if (attribute & 0x08) out.Add(";1");
  if (attribute & 0x80) out.Add(";5");
  out.Add('m');
}

template <typename Sink>
void AddCursorMove(Sink& out, int row0, int column0) {
  out.Add("\x1b[");
  AddNumber(out, row0 + 1);
  out.Add(';');
  AddNumber(out, column0 + 1);
  out.Add('H');
}

// Offset of the character byte; the attribute follows it. Row 1, column 2 gives (80 + 2) * 2 =
// 164.
size_t CellIndex(int row, int column) { return static_cast<size_t>(row * kFrameColumns + column) * 2; }

bool CellDiffers(const Frame* shown, const Frame& next, size_t index) {
  return shown == nullptr || (*shown)[index] != next[index] || (*shown)[index + 1] != next[index + 1];
}

template <typename Sink>
void AddChanges(Sink& out, const Frame* shown, const Frame& next, const TerminalTraits& traits) {
  const int rows = std::clamp(traits.rows, 0, kFrameRows);
  const int columns = std::clamp(traits.columns, 0, kFrameColumns);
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
      if (row != cursorRow || column != cursorColumn) AddCursorMove(out, row, column);
      if (next[index + 1] != attribute) {
        attribute = next[index + 1];
        if (traits.noColour) {
          AddAttributeSgrWithoutColour(out, next[index + 1]);
        } else {
          AddAttributeSgr(out, next[index + 1], traits.truecolor);
        }
      }
      if (traits.utf8) {
        out.Add(Cp437Utf8(next[index]));
      } else {
        out.Add(Cp437Ascii(next[index]));
      }
      cursorRow = row;
      cursorColumn = column + 1;
    }
  }
}

}  // namespace

std::string AttributeSgr(uint8_t attribute, bool truecolor) {
  std::string sgr;
  TextSink out(sgr);
  AddAttributeSgr(out, attribute, truecolor);
  return sgr;
}

std::string AttributeSgrWithoutColour(uint8_t attribute) {
  std::string sgr;
  TextSink out(sgr);
  AddAttributeSgrWithoutColour(out, attribute);
  return sgr;
}

std::string CursorMoveTo(int row0, int column0) {
  std::string move;
  TextSink out(move);
  AddCursorMove(out, row0, column0);
  return move;
}

std::string RenderChanges(const Frame* shown, const Frame& next, const TerminalTraits& traits) {
  std::string text;
  TextSink out(text);
  AddChanges(out, shown, next, traits);
  return text;
}

size_t RenderWholePictureInto(char* buffer, size_t capacity, const Frame& frame, const TerminalTraits& traits) {
  BufferSink out(buffer, capacity);
  out.Add(kHideCursor);
  out.Add(kClearTerminal);
  AddChanges(out, nullptr, frame, traits);
  return out.Overflowed() ? 0 : out.BytesAdded();
}

}  // namespace platform::presenter
