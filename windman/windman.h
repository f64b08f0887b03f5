// Framed windows, drawn straight into display memory, optionally growing from
// their centre.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace windman {

void DrawWindow(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t frameStyle,
                int16_t frameForeground, int16_t background, int16_t explodeDelay, int16_t shadow,
                int16_t titleForeground, std::string_view title, int16_t videoPage, int16_t noRetraceWait);

// A window's interior: rows top..bottom, columns left..right (1-based).
struct WindowRect {
  int top;
  int left;
  int bottom;
  int right;
  bool operator==(const WindowRect&) const = default;
};

// The interiors a growing window is drawn at, in order, the last being the
// full interior. DrawWindow draws exactly these when explodeDelay is not 0
// (and pauses after each one when it is positive). Empty when the interior
// has no rows or no columns.
std::vector<WindowRect> GrowthSteps(int16_t top, int16_t left, int16_t bottom, int16_t right);

}  // namespace windman
