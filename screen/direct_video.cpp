#include "screen/direct_video.h"

#include "platform/video/video.h"

namespace screen {
namespace {

namespace video = platform::video;

// FillAttributes addresses the display as 80 columns of 4096-byte pages,
// whatever the video state says.
constexpr int64_t kFillRowBytes = 160;
constexpr int64_t kFillPageBytes = 4096;

// Display memory runs from B000:0000 for 64 KB; a byte outside it does not
// exist, so a cell that would land there is left unwritten.
bool InDisplayMemory(int64_t offset) { return offset >= 0 && offset < static_cast<int64_t>(video::kMemoryBytes); }

void PutByte(int64_t offset, uint8_t value) {
  if (InDisplayMemory(offset)) video::Memory()[offset] = value;
}

// On the PC a synchronised write waits for the display to start its next
// retrace, so that writing does not disturb the picture. The emulated display
// has no picture to disturb: the wait changes only the timing, so it is left
// out here.
void WaitForRetraceStart() {}

// The scroll reads the cell under the rectangle's top-left corner; one that
// lies off the screen (or on a page the display does not have) is nowhere in
// display memory, so such a scroll is refused. A rectangle that merely runs
// past the screen's bottom or right edge is cut there by the video service.
bool ScrollableCorner(int16_t top, int16_t left, uint8_t page) {
  return top >= 1 && top <= video::kScreenRows && left >= 1 && left <= video::State().columns &&
         page < video::kPages;
}

void ScrollRegion(bool up, int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t lines) {
  const uint8_t page = video::State().activePage;
  if (!ScrollableCorner(top, left, page)) return;
  const auto top0 = static_cast<uint8_t>(top - 1);
  const auto left0 = static_cast<uint8_t>(left - 1);
  const auto bottom0 = static_cast<uint8_t>(bottom - 1);
  const auto right0 = static_cast<uint8_t>(right - 1);

  // The freed lines take the attribute the top-left cell has now; the
  // cursor stays there afterwards.
  video::SetCursorPosition(page, top0, left0);
  const auto fillAttribute = static_cast<uint8_t>(video::ReadCellAtCursor(page) >> 8);

  const auto height = static_cast<uint8_t>(bottom - top + 1);
  auto count = static_cast<uint8_t>(lines);
  if (count >= height) count = 0;  // 0 asks the service to blank the whole window

  if (up) {
    video::ScrollUp(count, fillAttribute, top0, left0, bottom0, right0);
  } else {
    video::ScrollDown(count, fillAttribute, top0, left0, bottom0, right0);
  }
}

}  // namespace

void ScrollRegionUp(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t lines) {
  ScrollRegion(true, top, left, bottom, right, lines);
}

void ScrollRegionDown(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t lines) {
  ScrollRegion(false, top, left, bottom, right, lines);
}

void ComposeAttribute(int16_t foreground, int16_t background, int16_t& attribute) {
  // Foregrounds 16-31 and backgrounds 8-15 both end up setting bit 7 (blink).
  attribute = static_cast<int16_t>(((foreground & 0x10) * 8) | ((background & 0x0F) * 16) | (foreground & 0x0F));
}

void WriteAt(std::string_view text, int16_t row, int16_t column, int16_t attribute, int16_t page,
             int16_t noRetraceWait) {
  if (text.empty()) return;

  const video::VideoState& state = video::State();
  const bool colour = state.crtPort != video::kMonoCrtPort;

  // The row product is formed from 8-bit operands, as the PC routine does.
  const auto rowOffset = static_cast<int64_t>(static_cast<uint8_t>(row - 1)) * static_cast<uint8_t>(state.columns);
  int64_t offset = (rowOffset + (column - 1)) * 2;
  if (colour) {
    offset += video::kColourOffset + static_cast<int64_t>(page) * state.pageLength;
  } else {
    offset += video::kMonoOffset;  // one page only: `page` plays no part
  }

  const bool synchronised = colour && noRetraceWait == 0;
  const auto cellAttribute = static_cast<uint8_t>(attribute);
  for (const char character : text) {
    if (synchronised) WaitForRetraceStart();
    PutByte(offset, static_cast<uint8_t>(character));
    PutByte(offset + 1, cellAttribute);
    offset += 2;  // past the end of a row the text simply carries on in the next
  }
}

void FillAttributes(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attribute, int16_t page,
                    int16_t noRetraceWait) {
  const int rows = bottom - top + 1;
  const int width = static_cast<uint8_t>(right - left + 1);

  // Only port 0x3D4 counts as colour here (WriteAt decides the other way round).
  const bool colour = video::State().crtPort == video::kColourCrtPort;
  const int64_t pageStart = colour ? video::kColourOffset + static_cast<int64_t>(page) * kFillPageBytes
                                   : static_cast<int64_t>(video::kMonoOffset);
  const bool synchronised = colour && noRetraceWait == 0;
  const auto cellAttribute = static_cast<uint8_t>(attribute);

  int64_t rowStart = pageStart + ((static_cast<int64_t>(top) - 1) * 80 + (left - 1)) * 2 + 1;
  for (int rowIndex = 0; rowIndex < rows; ++rowIndex, rowStart += kFillRowBytes) {
    for (int cell = 0; cell < width; ++cell) {
      if (synchronised) WaitForRetraceStart();
      PutByte(rowStart + static_cast<int64_t>(cell) * 2, cellAttribute);
    }
  }
}

void RetraceDelay(int16_t count) {
  if (count == 0) return;
  // Counts from 1 on wait one unit more than they say.
  video::WaitDelayUnits(static_cast<uint32_t>(static_cast<uint16_t>(count)) + 1);
}

}  // namespace screen
