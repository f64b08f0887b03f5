// The display hardware's state: display memory, the video state of the BIOS
// data area, the cursors, the counters of the video services and the writer
// that still owes display memory some cells. One instance lives in the
// installed platform::Host.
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
  bool delaysSleep = true;        // false: a retrace delay on a shown picture refreshes but does not wait
  // Whether a writer may keep cells back until someone looks (see video.h);
  // false: every write goes into display memory at once.
  bool keepsWritesPending = true;
  PendingWriter pendingWriter = nullptr;  // owes display memory the cells it kept back

  // The cells kept back go into display memory now. The slot is emptied
  // before the writer runs, so a writer that looks at display memory itself
  // is not called again.
  void CompletePendingWrites() {
    const PendingWriter writer = pendingWriter;
    if (writer == nullptr) return;
    pendingWriter = nullptr;
    writer();
  }
};

}  // namespace platform::video
