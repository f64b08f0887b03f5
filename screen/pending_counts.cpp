#include "screen/pending_counts.h"

#include "platform/video/video.h"
#include "screen/console_paths.h"
#include "screen/number_format.h"
#include "screen/text_cells.h"

namespace screen::console_detail {
namespace {

namespace video = platform::video;

struct PendingCount {
  uint32_t offset;  // the first cell's byte offset in display memory
  uint8_t cells;
  uint8_t attribute;
  float value;

  uint32_t End() const { return offset + 2u * cells; }
  bool Overlaps(uint32_t from, uint32_t to) const { return offset < to && from < End(); }
  bool Within(uint32_t from, uint32_t to) const { return from <= offset && End() <= to; }
};

// The kept and the removed count take turns on the progress row: a few
// places are plenty.
constexpr int kMostPendingCounts = 4;
PendingCount pending[kMostPendingCounts];
int pendingCounts = 0;  // in the order their places were first taken; no two share a cell

// The count formatted as it would have been at its print, in its cells.
void WriteOut(const PendingCount& count) {
  const ShortNumberText text = *WholeSingleDisplayText(count.value);
  PutCells(video::MemoryLeavingPendingWrites() + count.offset, reinterpret_cast<const uint8_t*>(text.bytes.data()),
           count.cells, count.attribute);
}

// The pending writer: called by the display, which has emptied its slot.
void WriteOutEveryCount() {
  for (int i = 0; i < pendingCounts; ++i) WriteOut(pending[i]);
  pendingCounts = 0;
}

// Kept counts are owed to the display that holds their writer. One that does
// not (a fresh display, or a host installed since) is owed none.
bool CountsOwed() { return video::HoldsPendingWriter(&WriteOutEveryCount); }

// Takes out the counts that share a cell with [from, to): those that
// `replacing` (a count about to be kept there) covers whole are dropped, as
// they can never be seen; the others are written out first.
void TakeOutCountsOver(uint32_t from, uint32_t to, bool replacing) {
  int left = 0;
  for (int i = 0; i < pendingCounts; ++i) {
    const PendingCount count = pending[i];
    if (!count.Overlaps(from, to)) {
      pending[left++] = count;
    } else if (!replacing || !count.Within(from, to)) {
      WriteOut(count);
    }
  }
  pendingCounts = left;
}

}  // namespace

int PendingCountSize(float value) {
  if (!video::KeepsWritesPending()) return 0;
  const int cells = WholeSingleDisplaySize(value);
  return cells <= RoomLeft(MutableConsole().cursorColumn) ? cells : 0;
}

void KeepCountBack(float value, int cells) {
  ConsoleState& console = MutableConsole();
  const PendingCount count{CellOffset(console.cursorRow, console.cursorColumn), static_cast<uint8_t>(cells),
                           console.attribute, value};
  if (!CountsOwed()) {
    pendingCounts = 0;
    video::SetPendingWriter(&WriteOutEveryCount);
  }
  console.cursorColumn = static_cast<uint8_t>(console.cursorColumn + cells);
  // Nearly always the same counter again, in as many cells as before: it
  // takes the old one's place, whose cells no other count shares.
  for (int i = 0; i < pendingCounts; ++i) {
    if (pending[i].offset == count.offset && pending[i].cells == count.cells) {
      pending[i] = count;
      return;
    }
  }
  TakeOutCountsOver(count.offset, count.End(), true);
  if (pendingCounts == kMostPendingCounts) {
    WriteOut(pending[0]);
    for (int i = 1; i < pendingCounts; ++i) pending[i - 1] = pending[i];
    --pendingCounts;
  }
  pending[pendingCounts++] = count;
}

bool CountsKeptOver(uint32_t offset, int cells) {
  const uint32_t end = offset + 2u * static_cast<uint32_t>(cells);
  bool overlapped = false;
  for (int i = 0; i < pendingCounts; ++i) overlapped |= pending[i].Overlaps(offset, end);
  return overlapped;
}

void WriteOutCountsOver(uint32_t offset, int cells) {
  if (!CountsKeptOver(offset, cells)) return;
  const uint32_t end = offset + 2u * static_cast<uint32_t>(cells);
  // Only now is it worth asking whether the counts are this display's.
  if (!CountsOwed()) {
    pendingCounts = 0;
    return;
  }
  TakeOutCountsOver(offset, end, false);
}

void WriteOutAllCounts() {
  if (pendingCounts != 0 && CountsOwed()) video::CompletePendingWrites();
  pendingCounts = 0;
}

}  // namespace screen::console_detail
