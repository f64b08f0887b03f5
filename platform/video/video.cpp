#include "platform/video/video.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/video/presenter.h"

namespace platform::video {
namespace {

uint8_t memory[kMemoryBytes];
VideoState state;
CursorPosition cursors[8];
bool cursorVisible = true;
uint64_t beeps = 0;
uint64_t delayUnits = 0;
bool delaysSleep = true;

// The active page's cells, as the BIOS scroll service sees them.
uint8_t* ActivePageStart() {
  if (state.crtPort == kMonoCrtPort) return memory + kMonoOffset;
  return memory + kColourOffset + static_cast<uint32_t>(state.activePage) * state.pageLength;
}

uint8_t* CellAddress(uint8_t* page, int row0, int column0) {
  return page + (static_cast<size_t>(row0) * state.columns + static_cast<size_t>(column0)) * 2;
}

void BlankRows(uint8_t* page, int fromRow, int toRow, int left, int right, uint8_t attribute) {
  for (int row = fromRow; row <= toRow; ++row) {
    for (int column = left; column <= right; ++column) {
      uint8_t* cell = CellAddress(page, row, column);
      cell[0] = 0x20;
      cell[1] = attribute;
    }
  }
}

void CopyRow(uint8_t* page, int fromRow, int toRow, int left, int right) {
  std::memmove(CellAddress(page, toRow, left), CellAddress(page, fromRow, left),
               static_cast<size_t>(right - left + 1) * 2);
}

struct Window {
  int top, left, bottom, right;
};

// Clips a BIOS window to the screen; false when nothing is left.
bool ClipWindow(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, Window& window) {
  const int lastRow = kScreenRows - 1;
  const int lastColumn = static_cast<int>(state.columns) - 1;
  window = {top, left, std::min<int>(bottom, lastRow), std::min<int>(right, lastColumn)};
  return window.top <= window.bottom && window.left <= window.right;
}

void Scroll(bool up, uint8_t lines, uint8_t fillAttribute, uint8_t top, uint8_t left, uint8_t bottom,
            uint8_t right) {
  Window w;
  if (!ClipWindow(top, left, bottom, right, w)) return;
  uint8_t* page = ActivePageStart();
  const int height = w.bottom - w.top + 1;
  if (lines == 0 || lines >= height) {
    BlankRows(page, w.top, w.bottom, w.left, w.right, fillAttribute);
    if (w.top == 0 && w.left == 0 && w.bottom == kScreenRows - 1 && w.right == state.columns - 1) {
      presenter::NoteFullClear();
    }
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

VideoState& State() { return state; }
uint8_t* Memory() { return memory; }

uint8_t CharAt(int row1, int column1, int page) {
  return memory[kColourOffset + static_cast<uint32_t>(page) * kColourPageBytes +
                static_cast<uint32_t>((row1 - 1) * kScreenColumns + (column1 - 1)) * 2];
}

uint8_t AttributeAt(int row1, int column1, int page) {
  return memory[kColourOffset + static_cast<uint32_t>(page) * kColourPageBytes +
                static_cast<uint32_t>((row1 - 1) * kScreenColumns + (column1 - 1)) * 2 + 1];
}

void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) { cursors[page & 7] = {row, column}; }

CursorPosition GetCursorPosition(uint8_t page) { return cursors[page & 7]; }

uint16_t ReadCellAtCursor(uint8_t page) {
  const CursorPosition at = cursors[page & 7];
  uint8_t* start = state.crtPort == kMonoCrtPort
                       ? memory + kMonoOffset
                       : memory + kColourOffset + static_cast<uint32_t>(page & 7) * state.pageLength;
  const uint8_t* cell = CellAddress(start, at.row, at.column);
  return static_cast<uint16_t>(cell[0] | (cell[1] << 8));
}

void ScrollUp(uint8_t lines, uint8_t fillAttribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  Scroll(true, lines, fillAttribute, top, left, bottom, right);
}

void ScrollDown(uint8_t lines, uint8_t fillAttribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  Scroll(false, lines, fillAttribute, top, left, bottom, right);
}

void SetCursorVisible(bool visible) { cursorVisible = visible; }
bool CursorVisible() { return cursorVisible; }

void LoadStandardPalette() {
  // The presenter always shows the standard 16 colours; nothing to program.
}

void Beep() {
  ++beeps;
  presenter::Beep();
}
uint64_t BeepCount() { return beeps; }

void WaitDelayUnits(uint32_t units) {
  delayUnits += units;
  presenter::Refresh();
  if (!delaysSleep || units == 0) return;
  const uint64_t nanoseconds = static_cast<uint64_t>(units) * 2'090'000ULL;
  timespec pause{static_cast<time_t>(nanoseconds / 1'000'000'000ULL),
                 static_cast<long>(nanoseconds % 1'000'000'000ULL)};
  while (nanosleep(&pause, &pause) != 0) {
  }
}
uint64_t DelayUnitsWaited() { return delayUnits; }
void SetDelaysSleep(bool sleepForReal) { delaysSleep = sleepForReal; }

void OutputHappened() { presenter::NoteOutput(); }
void Refresh() { presenter::Refresh(); }

void Reset() {
  state = VideoState{};
  for (uint32_t offset = 0; offset < kMemoryBytes; offset += 2) {
    memory[offset] = 0x20;
    memory[offset + 1] = 0x07;
  }
  for (auto& cursor : cursors) cursor = {0, 0};
  cursorVisible = true;
  beeps = 0;
  delayUnits = 0;
}

}  // namespace platform::video
