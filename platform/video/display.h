// The display hardware's state: display memory, the video state of the BIOS
// data area, the cursors and the counters of the video services. One
// instance lives in the installed platform::Host.
#pragma once

#include <cstdint>

#include "platform/video/video.h"

namespace platform::video {

struct Display {
  // Blank display (blanks in 0x07), cursors home and visible, colour mode.
  Display() {
    for (uint32_t offset = 0; offset < kMemoryBytes; offset += 2) {
      memory[offset] = 0x20;
      memory[offset + 1] = 0x07;
    }
  }

  uint8_t memory[kMemoryBytes];
  VideoState state;
  CursorPosition cursors[8] = {};
  bool cursorVisible = true;
  uint64_t beeps = 0;
  uint64_t delayUnitsWaited = 0;  // retrace delay units asked for
  bool delaysSleep = true;        // false: a retrace delay refreshes but does not wait
};

}  // namespace platform::video
