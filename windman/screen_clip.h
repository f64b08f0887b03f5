// The window's writes, kept to the 80x25 screen: the parts of a line or a
// rectangle that would fall off the screen are not written at all.
#pragma once

#include <cstdint>
#include <string_view>

namespace windman {

// Passed on unchanged to every write of one window.
struct OutputTarget {
  int16_t page;
  int16_t noRetraceWait;
};

void WriteOnScreen(std::string_view text, int row, int column, int16_t attribute, OutputTarget target);
void FillOnScreen(int top, int left, int bottom, int right, int16_t attribute, OutputTarget target);

}  // namespace windman
