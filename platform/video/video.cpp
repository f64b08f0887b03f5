#include "platform/video/video.h"

#include <algorithm>
#include <cstring>

#include "platform/video/display.h"
#include "platform/video/presenter.h"
#include "platform/video/video_state_access.h"

namespace platform::video {
namespace {

// The services below reach the cells through Memory() only, so the pending
// writes are made before any cell is read or changed.

// Byte offset of a page's first cell in display memory.
uint32_t PageOffset(uint8_t page) {
  if (Shown().state.crtPort == kMonoCrtPort) return kMonoOffset;  // one page only
  return kColourOffset + static_cast<uint32_t>(page) * Shown().state.pageLength;
}

// Byte offset of a cell, 0-based row and column, from a page's start.
uint32_t CellOffset(uint32_t pageOffset, int row0, int column0) {
  return pageOffset + (static_cast<uint32_t>(row0) * Shown().state.columns + static_cast<uint32_t>(column0)) * 2;
}

// Cells past the end of display memory (a page or cursor the PC would not
// have) are not touched: such writes are dropped and reads give 0.
bool InMemory(uint32_t offset, uint32_t cells = 1) { return offset + cells * 2 <= kMemoryBytes; }

void BlankRows(uint32_t pageOffset, int fromRow, int toRow, int left, int right, uint8_t attribute) {
  uint8_t* const memory = Memory();
  for (int row = fromRow; row <= toRow; ++row) {
    for (int column = left; column <= right; ++column) {
      const uint32_t offset = CellOffset(pageOffset, row, column);
      if (!InMemory(offset)) return;
      memory[offset] = 0x20;
      memory[offset + 1] = attribute;
    }
  }
}

void CopyRow(uint32_t pageOffset, int fromRow, int toRow, int left, int right) {
  const uint32_t from = CellOffset(pageOffset, fromRow, left);
  const uint32_t to = CellOffset(pageOffset, toRow, left);
  const auto cells = static_cast<uint32_t>(right - left + 1);
  if (!InMemory(from, cells) || !InMemory(to, cells)) return;
  uint8_t* const memory = Memory();
  std::memmove(memory + to, memory + from, cells * 2);
}

struct Window {
  int top, left, bottom, right;
};

// Clips a BIOS window to the screen; false when nothing is left.
bool ClipWindow(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, Window& window) {
  const int lastRow = kScreenRows - 1;
  const int lastColumn = static_cast<int>(Shown().state.columns) - 1;
  window = {top, left, std::min<int>(bottom, lastRow), std::min<int>(right, lastColumn)};
  return window.top <= window.bottom && window.left <= window.right;
}

// Page 0 of the colour display is shown on the terminal; the presenter wants
// to know when it has become one blank colour all over (a clear of the
// screen, which the console does in two scrolls: rows 1-24, then row 25).
bool ShownPageIsBlank() {
  if (Shown().state.crtPort == kMonoCrtPort || Shown().state.activePage != 0) return false;
  const uint8_t* cells = Memory() + kColourOffset;
  const uint8_t attribute = cells[1];
  for (int cell = 0; cell < kScreenRows * kScreenColumns; ++cell) {
    if (cells[cell * 2] != 0x20 || cells[cell * 2 + 1] != attribute) return false;
  }
  return true;
}

void Scroll(bool up, uint8_t lines, uint8_t fillAttribute, uint8_t top, uint8_t left, uint8_t bottom,
            uint8_t right) {
  Window w;
  if (!ClipWindow(top, left, bottom, right, w)) return;
  const uint32_t page = PageOffset(Shown().state.activePage);
  const int height = w.bottom - w.top + 1;
  if (lines == 0 || lines >= height) {
    BlankRows(page, w.top, w.bottom, w.left, w.right, fillAttribute);
    const bool fullWidth = w.left == 0 && w.right == kScreenColumns - 1;
    if (fullWidth && ShownPageIsBlank()) presenter::NoteFullClear();
    return;
  }
  if (up) {
    for (int row = w.top; row + lines <= w.bottom; ++row) CopyRow(page, row + lines, row, w.left, w.right);
    BlankRows(page, w.bottom - lines + 1, w.bottom, w.left, w.right, fillAttribute);
  } else {
    for (int row = w.bottom; row - lines >= w.top; --row) CopyRow(page, row - lines, row, w.left, w.right);
    BlankRows(page, w.top, w.top + lines - 1, w.left, w.right, fillAttribute);
  }
}

}  // namespace

VideoState& State() { return Shown().state; }

uint8_t* Memory() {
  Shown().CompletePendingWrites();
  return Shown().memory;
}

bool KeepsWritesPending() { return Shown().keepsWritesPending; }

void SetPendingWriter(PendingWriter writer) {
  Display& display = Shown();
  if (display.pendingWriter != writer) display.CompletePendingWrites();
  display.pendingWriter = writer;
}

bool HoldsPendingWriter(PendingWriter writer) { return Shown().pendingWriter == writer; }
void CompletePendingWrites() { Shown().CompletePendingWrites(); }
uint8_t* MemoryLeavingPendingWrites() { return Shown().memory; }

void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) { Shown().cursors[page & 7] = {row, column}; }

CursorPosition GetCursorPosition(uint8_t page) { return Shown().cursors[page & 7]; }

uint16_t ReadCellAtCursor(uint8_t page) {
  const CursorPosition at = Shown().cursors[page & 7];
  const uint32_t offset = CellOffset(PageOffset(page & 7), at.row, at.column);
  if (!InMemory(offset)) return 0;
  const uint8_t* const memory = Memory();
  return static_cast<uint16_t>(memory[offset] | (memory[offset + 1] << 8));
}

void ScrollUp(uint8_t lines, uint8_t fillAttribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  Scroll(true, lines, fillAttribute, top, left, bottom, right);
}

void ScrollDown(uint8_t lines, uint8_t fillAttribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  Scroll(false, lines, fillAttribute, top, left, bottom, right);
}

void SetCursorVisible(bool visible) { Shown().cursorVisible = visible; }
bool CursorVisible() { return Shown().cursorVisible; }

void LoadStandardPalette() {
  // The presenter always shows the standard 16 colours; nothing to program.
}

void Beep() {
  ++Shown().beeps;
  presenter::Beep();
}

void WaitDelayUnits(uint32_t units) {
  Shown().delayUnitsWaited += units;
  presenter::PaceRetraceDelay(units);
}

void OutputHappened() { presenter::NoteOutput(); }
bool RefreshDue() { return presenter::RefreshDue(); }
void Refresh() { presenter::Refresh(); }

}  // namespace platform::video
