/*
 * Draws a window's shadow from its interior rectangle, choosing the kind by the sign of `shadow`.
 * Both kinds consist of a two-column strip beside the frame and a one-row strip below it, and
 * leave the clipping to the screen writes.
 */
#include "windman/shadow.h"

#include <string>

namespace windman {
namespace {

constexpr char kLightShade = static_cast<char>(0xB0);

// See-through shadows darken the cells beneath and keep their characters.
void DrawSeeThroughShadow(const WindowRect& r, int16_t shadow, OutputTarget target) {
  const int16_t attribute = shadow == -1 ? 0x00 : 0x08;
  if (shadow <= -3) {
    // The frame's right side is at right + 1, so the shadow starts at right + 2.
    FillOnScreen(r.top, r.right + 2, r.bottom + 1, r.right + 3, attribute, target);
    FillOnScreen(r.bottom + 2, r.left + 1, r.bottom + 2, r.right + 3, attribute, target);
  } else {
    FillOnScreen(r.top, r.left - 3, r.bottom + 1, r.left - 2, attribute, target);
    FillOnScreen(r.bottom + 2, r.left - 3, r.bottom + 2, r.right - 1, attribute, target);
  }
}

void DrawCharacterShadow(const WindowRect& r, int16_t attribute, OutputTarget target) {
  const std::string side(2, kLightShade);
  for (int row = r.top; row <= r.bottom + 1; ++row) WriteOnScreen(side, row, r.left - 3, attribute, target);
  // Spans columns left - 3 to right - 1, hence right - left + 3 characters.
  const std::string below(static_cast<size_t>(r.right - r.left + 3), kLightShade);
  WriteOnScreen(below, r.bottom + 2, r.left - 3, attribute, target);
}

}  // namespace

void DrawShadow(const WindowRect& interior, int16_t shadow, OutputTarget target) {
  if (shadow < 0) {
    DrawSeeThroughShadow(interior, shadow, target);
  } else if (shadow > 0) {
    DrawCharacterShadow(interior, shadow, target);
  }
}

}  // namespace windman
