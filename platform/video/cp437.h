// The glyphs of code page 437, the character set of the PC's text display.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::presenter {

// The glyph of a display byte in UTF-8. Bytes 0x00 and 0xFF (both shown as
// empty cells on the PC) give a blank; the control range shows its pictures
// (0x01 is a smiling face, 0x7F a house). Never a control code.
std::string_view Cp437Utf8(uint8_t byte);

// A printable ASCII character that stands in for the glyph on a terminal
// that cannot show UTF-8: box lines as + - | =, shades and blocks as #,
// accented letters as their base letter.
char Cp437Ascii(uint8_t byte);

}  // namespace platform::presenter
