// The emulated PC colour text display: display memory, the video state of the
// BIOS data area, and the video BIOS services the screen routines use. They
// work on the installed host's Display (display.h, video_state_access.h).
// Rows and columns of the BIOS services count from 0, as on the PC.
#pragma once

#include <cstdint>

namespace platform::video {

// Writes out the cells a writer kept back (see Memory()).
using PendingWriter = void (*)();

constexpr uint16_t kColourCrtPort = 0x3D4;
constexpr uint16_t kMonoCrtPort = 0x3B4;
constexpr int kPages = 4;
constexpr int kColourPageBytes = 4096;
constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// Video state words of the BIOS data area (0040:004A, 0040:004C, 0040:0063)
// and the active page (0040:0062).
struct VideoState {
  uint16_t columns = 80;
  uint16_t pageLength = 4096;
  uint16_t crtPort = kColourCrtPort;
  uint8_t activePage = 0;
};
VideoState& State();

// Display memory as the PC addresses it: the 64 KB from segment B000 on.
// The monochrome display's memory starts at offset 0 (B000:0000), the colour
// display's at offset 0x8000 (B800:0000), pages of pageLength bytes each.
constexpr uint32_t kMonoOffset = 0x0000;
constexpr uint32_t kColourOffset = 0x8000;
constexpr uint32_t kMemoryBytes = 0x10000;
// Complete: the pending writes (below) are made first, so whoever reads or
// changes the cells through it works on exactly what has been written.
uint8_t* Memory();

// Pending writes, as a write-back cache keeps them over a frame buffer: a
// writer whose cells are often overwritten before anyone looks at them (the
// console's counters) may keep them back and place itself in the display's
// one slot for a pending writer. Memory() and every service below that reads
// or changes cells call it first (the slot emptied before the call), and so
// does the installation of another host (InstallHost).
//
// Whether the installed display lets a writer keep cells back.
bool KeepsWritesPending();
// Puts `writer` in the slot; a different writer there completes first.
void SetPendingWriter(PendingWriter writer);
// Whether `writer` is in the slot, i.e. still owes this display its cells.
bool HoldsPendingWriter(PendingWriter writer);
void CompletePendingWrites();
// Display memory as it stands, the pending writes not made: only for the
// pending writer's own cell writes, which settle any overlap with what they
// keep back themselves.
uint8_t* MemoryLeavingPendingWrites();

// INT 10h services. Cells that would lie past the end of display memory (a
// page or cursor position the PC does not have) are neither written nor
// read (a read gives 0). A blank of full-width rows that leaves page 0 one
// blank colour all over tells the presenter the screen was cleared.
struct CursorPosition {
  uint8_t row;     // 0-based
  uint8_t column;  // 0-based
};
void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column);  // fn 02h
CursorPosition GetCursorPosition(uint8_t page);                      // fn 03h
uint16_t ReadCellAtCursor(uint8_t page);  // fn 08h: low byte character, high byte attribute
void ScrollUp(uint8_t lines, uint8_t fillAttribute, uint8_t top, uint8_t left, uint8_t bottom,
              uint8_t right);  // fn 06h, active page; lines 0 blanks the window
void ScrollDown(uint8_t lines, uint8_t fillAttribute, uint8_t top, uint8_t left, uint8_t bottom,
                uint8_t right);  // fn 07h
void SetCursorVisible(bool visible);
bool CursorVisible();
void LoadStandardPalette();  // the 16-colour text palette
void Beep();

// One retrace delay unit is 25 retrace starts (about 2.09 ms on the colour
// display). Counted; the presenter paces it only while the picture is shown
// on a terminal (presenter::PaceRetraceDelay).
void WaitDelayUnits(uint32_t units);

// Called after console output: lets the presenter refresh the terminal at its
// own rate (at most about 60 times a second).
void OutputHappened();
// Whether output now would be shown: the terminal is drawn on and its last
// refresh is old enough for OutputHappened() to refresh it. Changes nothing.
bool RefreshDue();

// Brings the terminal up to date now (program end, retrace delays).
void Refresh();

}  // namespace platform::video
