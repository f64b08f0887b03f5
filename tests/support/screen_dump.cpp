#include "tests/support/screen_dump.h"

#include "platform/video/video.h"

namespace testsupport {
namespace {

using namespace platform::video;

// Byte offset of a cell of a colour page; past the end of display memory
// when the cell is off the page.
uint32_t CellOffset(int row, int column, int page) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns || page < 0 || page >= kPages) {
    return kMemoryBytes;
  }
  return kColourOffset + static_cast<uint32_t>(page) * kColourPageBytes +
         static_cast<uint32_t>((row - 1) * kScreenColumns + (column - 1)) * 2;
}

}  // namespace

uint8_t CharAt(int row, int column, int page) {
  const uint32_t offset = CellOffset(row, column, page);
  return offset + 2 <= kMemoryBytes ? Memory()[offset] : 0;
}

uint8_t AttributeAt(int row, int column, int page) {
  const uint32_t offset = CellOffset(row, column, page);
  return offset + 2 <= kMemoryBytes ? Memory()[offset + 1] : 0;
}

std::string RowText(int row, int fromColumn, int toColumn) {
  std::string text;
  for (int column = fromColumn; column <= toColumn; ++column) text += static_cast<char>(CharAt(row, column));
  return text;
}

std::string ScreenText() {
  std::string text;
  for (int row = 1; row <= 25; ++row) text += RowText(row) + "\n";
  return text;
}

}  // namespace testsupport
