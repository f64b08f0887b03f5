// Straight writes into display memory, rectangle scrolls and the retrace delay.
// None of these touch the console's cursor or colours.
#pragma once

#include <cstdint>
#include <string_view>

namespace screen {

void ScrollRegionUp(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t lines);
void ScrollRegionDown(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t lines);
void ComposeAttribute(int16_t foreground, int16_t background, int16_t& attribute);
void WriteAt(std::string_view text, int16_t row, int16_t column, int16_t attribute, int16_t page,
             int16_t noRetraceWait);
void FillAttributes(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attribute, int16_t page,
                    int16_t noRetraceWait);
void RetraceDelay(int16_t count);

}  // namespace screen
