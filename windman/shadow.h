// The shadow a window casts one row down and two columns aside.
#pragma once

#include <cstdint>

#include "windman/screen_clip.h"
#include "windman/windman.h"

namespace windman {

// shadow 0: none; -1 and -2: see-through at the lower left (attributes 0x00
// and 0x08); -3 and below: see-through at the lower right (0x08); 1 and
// above: light-shade characters at the lower left in attribute `shadow`.
void DrawShadow(const WindowRect& interior, int16_t shadow, OutputTarget target);

}  // namespace windman
