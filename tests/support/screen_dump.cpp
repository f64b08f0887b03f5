#include "tests/support/screen_dump.h"

#include "platform/video/video.h"

namespace testsupport {

std::string RowText(int row, int fromColumn, int toColumn) {
  std::string text;
  for (int column = fromColumn; column <= toColumn; ++column) {
    text += static_cast<char>(platform::video::CharAt(row, column));
  }
  return text;
}

std::string ScreenText() {
  std::string text;
  for (int row = 1; row <= 25; ++row) text += RowText(row) + "\n";
  return text;
}

}  // namespace testsupport
