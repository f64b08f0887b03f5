// Reading the terminal's abilities from the environment.
#include "platform/video/terminal_env.h"

#include <gtest/gtest.h>

namespace platform::presenter {
namespace {

// Checks how locale, colour and size are worked out. The locale and colour checks take their
// values as arguments, so the process environment need not change, and the size check passes a
// descriptor that cannot be open.
TEST(TerminalEnv, LocaleIsUtf8TakesTheFirstSetVariable) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  };
  // An empty string counts as unset, so {"", "", "en_GB.UTF8"} falls through to the last value. A
  // non-empty one decides alone: "C" in the first place gives false whatever follows.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, nullptr, "C.Utf-8", true},
      {nullptr, nullptr, "C", false},
      {nullptr, "C.UTF-8", "C", true},
      {"C", "C.UTF-8", "en_US.UTF-8", false},
      {"POSIX", nullptr, nullptr, false},
      {"", "", "en_GB.UTF8", true},
      {"", "en_US.ISO-8859-1", "en_US.UTF-8", false},
  };
  for (const Case& c : cases) {
    // A null value prints as "-", which tells it from an empty one.
    SCOPED_TRACE(testing::Message() << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    EXPECT_EQ(LocaleIsUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8);
  }
}

TEST(TerminalEnv, TruecolorOnlyWhenColortermSaysSo) {
  EXPECT_TRUE(ColourTermIsTruecolor("truecolor"));
  EXPECT_TRUE(ColourTermIsTruecolor("24bit"));
  EXPECT_TRUE(ColourTermIsTruecolor("TrueColor"));
  EXPECT_FALSE(ColourTermIsTruecolor(nullptr));
  EXPECT_FALSE(ColourTermIsTruecolor(""));
  EXPECT_FALSE(ColourTermIsTruecolor("yes"));
}

TEST(TerminalEnv, SizeOfSomethingThatIsNoTerminalIs80By25) {
  // No descriptor is ever -1, so the size cannot be read and the fallback must come back.
  const TerminalSize size = QueryTerminalSize(-1);
  EXPECT_EQ(size.rows, 25);
  EXPECT_EQ(size.columns, 80);
}

}  // namespace
}  // namespace platform::presenter
