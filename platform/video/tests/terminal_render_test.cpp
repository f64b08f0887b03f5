// The frame renderer: what bytes bring a terminal from one picture to the next.
#include "platform/video/terminal_render.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/video/cp437.h"
#include "platform/video/tests/fake_terminal.h"

namespace platform::presenter {
namespace {

using videotest::FakeTerminal;

// Cells are byte pairs, the character first and its attribute after it, hence the step of 2. The
// default 0x07 is light grey on black.
Frame BlankFrame(uint8_t attribute = 0x07) {
  Frame frame;
  for (size_t i = 0; i < frame.size(); i += 2) {
    frame[i] = ' ';
    frame[i + 1] = attribute;
  }
  return frame;
}

// Takes 0-based positions: cell (3, 10) starts at byte (3 * 80 + 10) * 2 = 500. Nothing checks the
// range, so column 80 would land in the first cell of the next row.
void SetCell(Frame& frame, int row0, int column0, uint8_t character, uint8_t attribute) {
  const size_t index = static_cast<size_t>(row0 * kFrameColumns + column0) * 2;
  frame[index] = character;
  frame[index + 1] = attribute;
}

// Every byte 0-255 in turn, row after row, with attributes cycling too.
Frame AllBytesFrame() {
  Frame frame;
  for (size_t cell = 0; cell < frame.size() / 2; ++cell) {
    frame[cell * 2] = static_cast<uint8_t>(cell % 256);
    // 7 shares no factor with 256, so the attributes also run through all 256 values in every 256
    // cells. Neighbouring cells never have the same attribute, so no cell can lean on the colours
    // set for the one before it.
    frame[cell * 2 + 1] = static_cast<uint8_t>((cell * 7) % 256);
  }
  return frame;
}

// The fake terminal shows `frame` in every cell the traits make visible.
void ExpectShows(const FakeTerminal& terminal, const Frame& frame, const TerminalTraits& traits) {
  // A small terminal cuts the picture off; a larger one does not stretch it past the frame's own
  // rows and columns.
  const int rows = std::min(traits.rows, kFrameRows);
  const int columns = std::min(traits.columns, kFrameColumns);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const size_t index = static_cast<size_t>(row * kFrameColumns + column) * 2;
      const std::string glyph =
          traits.utf8 ? std::string(Cp437Utf8(frame[index])) : std::string(1, Cp437Ascii(frame[index]));
      // The expected colours come from AttributeSgr whatever traits.noColour says, so this check
      // suits only traits that leave colour on.
      const std::string sgr = AttributeSgr(frame[index + 1], traits.truecolor);
      // A failed ASSERT here leaves only this helper, after the first wrong cell; the calling test
      // goes on.
      ASSERT_EQ(terminal.At(row, column).glyph, glyph) << "row " << row << " column " << column;
      ASSERT_EQ("\x1b[" + terminal.At(row, column).sgr + "m", sgr) << "row " << row << " column " << column;
    }
  }
}

TEST(TerminalRender, UnknownTerminalGetsEveryCellWithGlyphsAndColours) {
  for (const bool utf8 : {true, false}) {
    for (const bool truecolor : {true, false}) {
      SCOPED_TRACE(testing::Message() << "utf8 " << utf8 << " truecolor " << truecolor);
      const TerminalTraits traits{utf8, truecolor, 25, 80};
      const Frame frame = AllBytesFrame();
      FakeTerminal terminal(25, 80);
      // A null previous frame means that nothing is known about what the terminal shows, so all
      // 2000 cells have to be sent.
      terminal.Feed(RenderChanges(nullptr, frame, traits));
      // The message is evaluated only when the check fails, so front() is not called on an empty
      // list.
      EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
      EXPECT_EQ(terminal.glyphsDrawn(), 2000);
      ExpectShows(terminal, frame, traits);
    }
  }
}

TEST(TerminalRender, NoControlByteOutsideEscapeSequences) {
  // Strip the CSI sequences by hand: what remains is glyphs only.
  for (const bool utf8 : {true, false}) {
    const std::string bytes = RenderChanges(nullptr, AllBytesFrame(), {utf8, false, 25, 80});
    std::string glyphs;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\x1b') {
        ASSERT_EQ(bytes[i + 1], '[');
        // Steps over ESC and '[', then on to the final byte in 0x40-0x7E; the loop's own ++i
        // passes that one. For "\x1b[0m" i goes from 0 to 2, stops at 3 on the 'm' and carries on
        // at 4.
        i += 2;
        while (bytes[i] < 0x40 || bytes[i] > 0x7E) ++i;
        continue;
      }
      glyphs += bytes[i];
    }
    for (const char c : glyphs) {
      // Where char is signed, the bytes of a multi-byte UTF-8 glyph are negative and would fail
      // the lower bound without this cast.
      const auto byte = static_cast<unsigned char>(c);
      ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int{byte} << " utf8 " << utf8;
      if (!utf8) {
        ASSERT_LT(byte, 0x7F) << "ASCII stand-ins only";
      }
    }
  }
}

TEST(TerminalRender, Cp437GlyphsOfTheControlRangeAndTheEnds) {
  struct Case {
    uint8_t byte;
    std::string_view utf8;
    char ascii;
  };
  const Case cases[] = {
      {0x00, " ", ' '},  {0x01, "☺", '@'}, {0x07, "•", '*'}, {0x0D, "♪", '*'}, {0x11, "◄", '<'},
      {0x1B, "←", '<'},  {0x41, "A", 'A'}, {0x7F, "⌂", '^'}, {0x82, "é", 'e'}, {0xB0, "░", '#'},
      {0xB3, "│", '|'},  {0xBA, "║", '|'}, {0xC4, "─", '-'}, {0xC9, "╔", '+'}, {0xCD, "═", '='},
      {0xDB, "█", '#'},  {0xE1, "ß", 'B'}, {0xFE, "■", '#'}, {0xFF, " ", ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.byte});
    EXPECT_EQ(Cp437Utf8(c.byte), c.utf8);
    EXPECT_EQ(Cp437Ascii(c.byte), c.ascii);
  }
}

TEST(TerminalRender, EveryUtf8GlyphIsOneCodePointAndDistinctWhereCp437IsDistinct) {
  // 0x00 and 0xFF stay out: both are drawn as blanks, like 0x20, and would break the check for
  // distinct glyphs.
  for (int byte = 1; byte < 255; ++byte) {
    const std::string_view glyph = Cp437Utf8(static_cast<uint8_t>(byte));
    ASSERT_FALSE(glyph.empty());
    int codePoints = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one for each code point:
    // "é" is C3 A9 and counts 1.
    for (const char c : glyph) codePoints += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(codePoints, 1) << byte;
    for (int other = byte + 1; other < 255; ++other) {
      if (byte != 0x20 && other != 0x20) {
        ASSERT_NE(glyph, Cp437Utf8(static_cast<uint8_t>(other))) << byte << " " << other;
      }
    }
  }
}

TEST(TerminalRender, SixteenColourMappingFollowsAnsiOrder) {
  // DOS foreground, expected ANSI foreground code.
  const int ansiForeground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(colour);
    const std::string expected = "\x1b[0;" + std::to_string(ansiForeground[colour]) + ";40m";
    EXPECT_EQ(AttributeSgr(static_cast<uint8_t>(colour), false), expected);
  }
  // Only eight backgrounds, because the attribute's top bit means blink. A background code is the
  // foreground code plus 10: attribute 0x17 gives 37 on 44.
  for (int colour = 0; colour < 8; ++colour) {
    SCOPED_TRACE(colour);
    const std::string expected = "\x1b[0;37;" + std::to_string(ansiForeground[colour] + 10) + "m";
    EXPECT_EQ(AttributeSgr(static_cast<uint8_t>(colour << 4 | 7), false), expected);
  }
}

TEST(TerminalRender, TruecolourUsesExactCgaValuesAndBlinkIsSgr5) {
  EXPECT_EQ(AttributeSgr(0x1E, true), "\x1b[0;38;2;255;255;85;48;2;0;0;170m");
  // Brown is the exception among the dark colours: its green is 85, where the regular pattern
  // would give 170.
  EXPECT_EQ(AttributeSgr(0x06, true), "\x1b[0;38;2;170;85;0;48;2;0;0;0m");
  EXPECT_EQ(AttributeSgr(0x7F, true), "\x1b[0;38;2;255;255;255;48;2;170;170;170m");
  EXPECT_EQ(AttributeSgr(0x48, true), "\x1b[0;38;2;85;85;85;48;2;170;0;0m");
  // 0xA4 splits into blink (0x80), background 2 (42) and foreground 4 (31).
  EXPECT_EQ(AttributeSgr(0xA4, false), "\x1b[0;31;42;5m");
  EXPECT_EQ(AttributeSgr(0xF0, true), "\x1b[0;38;2;0;0;0;48;2;170;170;170;5m");
}

TEST(TerminalRender, OnlyChangedCellsAreSent) {
  const Frame before = BlankFrame();
  Frame after = before;
  SetCell(after, 3, 10, 'H', 0x07);
  SetCell(after, 3, 11, 'i', 0x07);
  SetCell(after, 20, 0, 'x', 0x1E);
  // Sequences count rows and columns from 1, so cell (3, 10) is addressed as 4;11. 'i' follows 'H'
  // with the same attribute and needs neither a move nor a colour of its own.
  EXPECT_EQ(RenderChanges(&before, after, {}), "\x1b[4;11H\x1b[0;37;40mHi\x1b[21;1H\x1b[0;93;44mx");
  EXPECT_EQ(RenderChanges(&after, after, {}), "");
}

TEST(TerminalRender, AttributeChangeAloneRedrawsTheCell) {
  const Frame before = BlankFrame();
  Frame after = before;
  SetCell(after, 0, 5, ' ', 0x17);
  EXPECT_EQ(RenderChanges(&before, after, {}), "\x1b[1;6H\x1b[0;37;44m ");
}

TEST(TerminalRender, RowChangeAlwaysMovesTheCursor) {
  // The last cell of a row and the first of the next: the terminal's wrap
  // depends on its width, so the renderer never relies on it.
  const Frame before = BlankFrame();
  Frame after = before;
  SetCell(after, 0, 79, 'a', 0x07);
  SetCell(after, 1, 0, 'b', 0x07);
  // The colour stays in force across the move, so 'b' gets a new position but no second colour
  // sequence.
  EXPECT_EQ(RenderChanges(&before, after, {}), "\x1b[1;80H\x1b[0;37;40ma\x1b[2;1Hb");
}

TEST(TerminalRender, SmallTerminalShowsTheTopLeftPartOnly) {
  const TerminalTraits traits{true, false, 10, 30};
  const Frame frame = AllBytesFrame();
  FakeTerminal terminal(10, 30);
  terminal.Feed(RenderChanges(nullptr, frame, traits));
  EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
  EXPECT_EQ(terminal.glyphsDrawn(), 300);
  ExpectShows(terminal, frame, traits);
  // A change outside the visible part sends nothing.
  Frame changed = frame;
  // Each change crosses one limit only: column 50 in a visible row, then row 20 in a visible
  // column.
  SetCell(changed, 5, 50, 'Z', 0x4F);
  SetCell(changed, 20, 3, 'Z', 0x4F);
  EXPECT_EQ(RenderChanges(&frame, changed, traits), "");
}

TEST(TerminalRender, LargeTerminalKeepsThePictureInTheTopLeftCells) {
  const TerminalTraits traits{true, false, 50, 132};
  const Frame frame = AllBytesFrame();
  FakeTerminal terminal(50, 132);
  terminal.Feed(RenderChanges(nullptr, frame, traits));
  EXPECT_TRUE(terminal.problems().empty());
  EXPECT_EQ(terminal.glyphsDrawn(), 2000);
  ExpectShows(terminal, frame, traits);
  // The first cell to the right of the picture and the first one below it stay untouched.
  EXPECT_EQ(terminal.At(0, 80).glyph, " ");
  EXPECT_EQ(terminal.At(25, 0).sgr, "");
}

TEST(TerminalRender, DiffsAppliedInTurnGiveTheSamePictureAsAFullDraw) {
  // The fixed seed makes a failure repeat on the next run.
  std::mt19937 random(12345);
  Frame shown = AllBytesFrame();
  FakeTerminal terminal(25, 80);
  terminal.Feed(RenderChanges(nullptr, shown, {}));
  for (int step = 0; step < 50; ++step) {
    Frame next = shown;
    // From 0 to 199 changes, so an empty step can occur; a cell may also be hit twice, and the
    // last write counts.
    const int changes = static_cast<int>(random() % 200);
    for (int i = 0; i < changes; ++i) {
      SetCell(next, static_cast<int>(random() % 25), static_cast<int>(random() % 80),
              static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
    }
    terminal.Feed(RenderChanges(&shown, next, {}));
    // The next difference must start from what the terminal was just fed, or cells changed in this
    // step would be compared with an outdated picture.
    shown = next;
  }
  EXPECT_TRUE(terminal.problems().empty());
  ExpectShows(terminal, shown, {});
}

// The picture a continuation draws is rendered into a fixed buffer: the
// same bytes as a full draw after the cursor is hidden and the screen
// cleared, on every kind of terminal, and nothing where they do not fit.
TEST(TerminalRender, WholePictureIntoABufferIsAFullDrawOnAClearedScreen) {
  const Frame frame = AllBytesFrame();
  const TerminalTraits kinds[] = {
      {},                                                          // UTF-8, 16 colours
      {.utf8 = true, .truecolor = true},                           // exact colours
      {.utf8 = false},                                             // ASCII stand-ins
      {.utf8 = true, .truecolor = false, .noColour = true},        // NO_COLOR
      {.utf8 = true, .truecolor = false, .rows = 7, .columns = 13},  // a small terminal
  };
  for (const TerminalTraits& traits : kinds) {
    const std::string expected = std::string(kHideCursor) + std::string(kClearTerminal) +
                                 RenderChanges(nullptr, frame, traits);
    // The extra byte is a marker: the renderer is told it may use it, yet must leave it alone.
    std::string buffer(expected.size() + 1, '?');
    ASSERT_EQ(RenderWholePictureInto(buffer.data(), buffer.size(), frame, traits), expected.size());
    EXPECT_EQ(buffer.substr(0, expected.size()), expected);
    EXPECT_EQ(buffer.back(), '?') << "nothing written past the picture";
    // An exact fit is enough, so no room for a terminating zero is needed. One byte less gives 0,
    // not the length of a cut-off picture that could end inside an escape sequence.
    EXPECT_EQ(RenderWholePictureInto(buffer.data(), expected.size(), frame, traits), expected.size());
    EXPECT_EQ(RenderWholePictureInto(buffer.data(), expected.size() - 1, frame, traits), 0u);
  }
}

}  // namespace
}  // namespace platform::presenter
