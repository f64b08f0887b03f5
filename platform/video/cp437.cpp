/*
 * Turns a display byte into its glyph by table lookup, either as UTF-8 or as one ASCII character.
 * Both functions split the bytes at 0x20 and 0x7F and subtract the start of the range to get the
 * index. The views returned point at constant text, so they stay valid for the whole run.
 */
#include "platform/video/cp437.h"

#include <array>

namespace platform::presenter {
namespace {

// Bytes 0x00-0x1F and 0x7F-0xFF; 0x20-0x7E are plain ASCII.
constexpr std::array<std::string_view, 32> kLowGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

// 129 entries, because 0x7F comes before the 128 high bytes: 0xE1 is entry 98, ß, and B in
// kHighAscii.
constexpr std::array<std::string_view, 129> kHighGlyphs = {
    "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

constexpr std::string_view kLowAscii = " @@*****#o#*****><|!PS_|^v><L-^v";

constexpr std::string_view kAsciiCharacters =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

// 0x7F-0xFF, in the order of kHighGlyphs.
constexpr std::string_view kHighAscii =
    "^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><||/~o..vn2# ";

// A missing character would move those after it onto the wrong bytes and leave the last index past
// the end.
static_assert(kLowAscii.size() == 32);
static_assert(kAsciiCharacters.size() == 0x7F - 0x20);
static_assert(kHighAscii.size() == kHighGlyphs.size());

}  // namespace

std::string_view Cp437Utf8(uint8_t byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  // A view of one character inside the table: 0x41 gives index 0x21, the letter A.
  if (byte < 0x7F) return kAsciiCharacters.substr(byte - 0x20, 1);
  return kHighGlyphs[byte - 0x7F];
}

char Cp437Ascii(uint8_t byte) {
  if (byte < 0x20) return kLowAscii[byte];
  if (byte < 0x7F) return static_cast<char>(byte);
  return kHighAscii[byte - 0x7F];
}

}  // namespace platform::presenter
