// The four kinds of shadow, over a screen full of text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windman/tests/window_fixture.h"
#include "windman/windman.h"
#include "tests/support/screen_dump.h"

namespace windowtest {
namespace {

// Neighbouring cells get different letters, so text moved by a row or a column shows. A letter is
// never the shade character 0xB0.
uint8_t PatternChar(int row, int column) { return static_cast<uint8_t>('a' + (row * 5 + column) % 26); }
// Stays within 0x30 to 0x37, apart from the window's 0x1E and the shadows' attributes, so a
// recoloured cell always shows.
uint8_t PatternAttribute(int row, int column) { return static_cast<uint8_t>(0x30 + (row + column) % 8); }

void PaintPattern() {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // A cell is two bytes, the character and then its attribute: row 2, column 1 begins 160
      // bytes after the screen's start.
      const uint32_t offset = video::kColourOffset + static_cast<uint32_t>((row - 1) * 80 + (column - 1)) * 2;
      video::Memory()[offset] = PatternChar(row, column);
      video::Memory()[offset + 1] = PatternAttribute(row, column);
    }
  }
}

struct Area {
  // All four edges belong to the area.
  int top, left, bottom, right;
  bool Contains(int row, int column) const {
    return row >= top && row <= bottom && column >= left && column <= right;
  }
};

struct ShadowCase {
  const char* name;
  int16_t shadow;
  uint8_t attribute;
  bool characters;  // light-shade characters instead of the ones beneath
  std::vector<Area> cells;
};

// Interior rows 10-12, columns 30-40; the frame covers rows 9-13, columns 29-41.
const Area kWindow{9, 29, 13, 41};
// From interior columns 30 to 40: the side strip is 30 - 3 = 27 to 28 and starts one row below the
// frame's top; the lower strip ends at 40 - 1 = 39.
const std::vector<Area> kLowerLeft = {{10, 27, 13, 28}, {14, 27, 14, 39}};
// Mirrored: the side strip is 40 + 2 = 42 to 43, the lower one starts at 30 + 1 = 31.
const std::vector<Area> kLowerRight = {{10, 42, 13, 43}, {14, 31, 14, 43}};

class Shadows : public WindowTest, public ::testing::WithParamInterface<ShadowCase> {};

TEST_P(Shadows, FallOnExactlyTheirCells) {
  const ShadowCase& c = GetParam();
  PaintPattern();
  windman::DrawWindow(10, 30, 12, 40, 2, 14, 1, 0, c.shadow, 15, "", 0, 0);

  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      // The window's cells are set apart first; only their colour matters here.
      if (kWindow.Contains(row, column)) {
        ASSERT_EQ(testsupport::AttributeAt(row, column), 0x1E);
        continue;
      }
      bool inShadow = false;
      // With no areas this stays false, so the case without a shadow demands an untouched pattern
      // all round the window.
      for (const Area& area : c.cells) inShadow = inShadow || area.Contains(row, column);
      // See-through shadows must leave the letter in place and change only its attribute.
      const uint8_t expectedChar = inShadow && c.characters ? 0xB0 : PatternChar(row, column);
      const uint8_t expectedAttribute = inShadow ? c.attribute : PatternAttribute(row, column);
      ASSERT_EQ(testsupport::CharAt(row, column), expectedChar);
      ASSERT_EQ(testsupport::AttributeAt(row, column), expectedAttribute);
    }
  }
}

// -20 checks that values below -3 act like -3.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Shadows,
    ::testing::Values(ShadowCase{"None", 0, 0, false, {}},
                      ShadowCase{"BlackSeeThroughLowerLeft", -1, 0x00, false, kLowerLeft},
                      ShadowCase{"GreySeeThroughLowerLeft", -2, 0x08, false, kLowerLeft},
                      ShadowCase{"GreySeeThroughLowerRight", -3, 0x08, false, kLowerRight},
                      ShadowCase{"FurtherNegativesAreLowerRight", -20, 0x08, false, kLowerRight},
                      ShadowCase{"LightShadeInDarkGrey", 8, 0x08, true, kLowerLeft},
                      // Only the low 8 bits of the value are the attribute.
                      ShadowCase{"LightShadeAttributeLow8Bits", 0x17F, 0x7F, true, kLowerLeft}),
    [](const ::testing::TestParamInfo<ShadowCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace windowtest
