/*
 * Cuts text and rectangles to the screen in 1-based coordinates before handing them to the screen
 * module. Callers may therefore pass positions left of column 1 or past the last row.
 */
#include "windman/screen_clip.h"

#include <algorithm>

#include "platform/video/video.h"
#include "screen/direct_video.h"

namespace windman {
namespace {

constexpr int kLastRow = platform::video::kScreenRows;
constexpr int kLastColumn = platform::video::kScreenColumns;

}  // namespace

void WriteOnScreen(std::string_view text, int row, int column, int16_t attribute, OutputTarget target) {
  if (row < 1 || row > kLastRow) return;
  const int lastColumn = column + static_cast<int>(text.size()) - 1;
  const int from = std::max(column, 1);
  const int to = std::min(lastColumn, kLastColumn);
  // Also true for empty text, whose last column is one before its first.
  if (from > to) return;
  // Skips what lies left of column 1: 21 characters from column -1 lose their first two and fill
  // columns 1 to 19.
  const std::string_view visible = text.substr(static_cast<size_t>(from - column), static_cast<size_t>(to - from + 1));
  screen::WriteAt(visible, static_cast<int16_t>(row), static_cast<int16_t>(from), attribute, target.page,
                  target.noRetraceWait);
}

void FillOnScreen(int top, int left, int bottom, int right, int16_t attribute, OutputTarget target) {
  top = std::max(top, 1);
  left = std::max(left, 1);
  bottom = std::min(bottom, kLastRow);
  right = std::min(right, kLastColumn);
  if (top > bottom || left > right) return;
  screen::FillAttributes(static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                         static_cast<int16_t>(right), attribute, target.page, target.noRetraceWait);
}

}  // namespace windman
