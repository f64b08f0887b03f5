// Framed windows, drawn straight into display memory, optionally growing from
// their centre.
#pragma once

#include <cstdint>
#include <string_view>

namespace windman {

void DrawWindow(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t frameStyle,
                int16_t frameForeground, int16_t background, int16_t explodeDelay, int16_t shadow,
                int16_t titleForeground, std::string_view title, int16_t videoPage, int16_t noRetraceWait);

}  // namespace windman
