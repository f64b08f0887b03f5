// DosErrorMessage: finds a code's text in the packed table and unpacks it.
#include "files/dos_error_table.h"
#include "files/duplicate.h"

#include <string>

namespace files {
namespace {

// Every call hands back its text in this one place.
std::string messageText;

// Index of the packed text wanted for `code`: its entry's, or the default text.
size_t FindPackedText(uint8_t code) {
  size_t at = 0;
  while (DosErrorTable[at] != kDosErrorTableEnd) {
    if (DosErrorTable[at] == code) return at + 1;
    ++at;                                  // the code byte
    while (DosErrorTable[at] != 0) ++at;   // its message
    ++at;                                  // the zero byte
  }
  return at + 1;
}

void UnpackText(size_t at, std::string& text) {
  text.clear();
  for (; DosErrorTable[at] != 0; ++at) {
    const uint8_t byte = DosErrorTable[at];
    text += static_cast<char>(byte & ~kPackedBlankBit);
    if ((byte & kPackedBlankBit) != 0) text += ' ';
  }
}

}  // namespace

const std::string& DosErrorMessage(int16_t code) {
  const auto lowByte = static_cast<uint8_t>(code & 0xFF);
  UnpackText(FindPackedText(lowByte), messageText);
  return messageText;
}

}  // namespace files
