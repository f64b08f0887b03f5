// NO_COLOR: when it is set and not empty, no colour goes to the terminal.
#include <gtest/gtest.h>

#include "platform/video/terminal_env.h"
#include "platform/video/terminal_render.h"

namespace platform::presenter {
namespace {

TEST(NoColour, RequestedWhenSetAndNotEmpty) {
  EXPECT_FALSE(NoColourRequested(nullptr));
  EXPECT_FALSE(NoColourRequested(""));
  EXPECT_TRUE(NoColourRequested("1"));
  EXPECT_TRUE(NoColourRequested("0"));  // any value counts, even "0"
}

TEST(NoColour, AttributesBecomeReverseBoldAndBlink) {
  const struct {
    uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0m"},      {0x00, "\x1b[0m"},      {0x0F, "\x1b[0;1m"},   {0x1E, "\x1b[0;7;1m"},
      {0x17, "\x1b[0;7m"},    {0x70, "\x1b[0;7m"},    {0x87, "\x1b[0;5m"},   {0xCF, "\x1b[0;7;1;5m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttributeSgrWithoutColour(c.attribute), c.sgr) << int(c.attribute);
  }
}

}  // namespace
}  // namespace platform::presenter
