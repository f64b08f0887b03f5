// Console output to a redirected standard output: the bytes of the text go
// out as they are (no wrap, no scroll) with line ends as carriage return and
// line feed; an output column stands in for the cursor column.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/process/process.h"
#include "screen/console_paths.h"
#include "screen/text_cells.h"

namespace screen::console_detail {
namespace {

constexpr int kTabWidth = 8;
constexpr int kLastOutputColumn = 255;

void AdvanceOutputColumn(int by) {
  uint8_t& column = MutableConsole().outputColumn;
  const int advanced = column + by;
  column = static_cast<uint8_t>(advanced > kLastOutputColumn ? kLastOutputColumn : advanced);
}

void AppendLineEnd(std::string& bytes) {
  bytes += "\r\n";
  MutableConsole().outputColumn = 1;
}

void AppendByte(std::string& bytes, uint8_t byte) {
  switch (byte) {
    case 0:
      break;  // never written
    case 10:
    case 13:
      AppendLineEnd(bytes);
      break;
    case 11:
    case 12:
      bytes += static_cast<char>(byte);
      MutableConsole().outputColumn = 1;
      break;
    case 9: {
      bytes += '\t';
      const int column = MutableConsole().outputColumn;
      AdvanceOutputColumn(kTabWidth - (column - 1) % kTabWidth);
      break;
    }
    default:
      bytes += static_cast<char>(byte);
      AdvanceOutputColumn(1);
  }
}

void AppendNextZone(std::string& bytes) {
  const int blanks = BlanksToNextZone(MutableConsole().outputColumn);
  if (blanks > 0) {
    bytes.append(static_cast<size_t>(blanks), ' ');
    AdvanceOutputColumn(blanks);
  } else {
    AppendLineEnd(bytes);
  }
}

// The bytes AppendByte does more with than write them and count one column.
bool HoldsSpecialByte(std::string_view text) {
  // All of them are control codes, which most texts hold none of.
  if (!HoldsControl(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return false;
  // Every byte is looked at (no early exit), so the compiler checks many at once.
  bool special = false;
  for (const char byte : text) {
    const auto value = static_cast<uint8_t>(byte);
    special |= value == 0 || (value >= 9 && value <= 13);
  }
  return special;
}

void AppendText(std::string& bytes, std::string_view text) {
  if (HoldsSpecialByte(text)) {
    for (const char byte : text) AppendByte(bytes, static_cast<uint8_t>(byte));
    return;
  }
  bytes += text;
  AdvanceOutputColumn(static_cast<int>(std::min<size_t>(text.size(), kLastOutputColumn)));
}

}  // namespace

void PrintToStdout(std::string_view text, PrintEnding ending) {
  const int column = MutableConsole().outputColumn;
  if (platform::process::ConsoleTextsDiscarded() && ending == PrintEnding::NoEnding && !HoldsSpecialByte(text)) {
    // Nothing is written: only the output column moves, as the text would move it.
    if (static_cast<int>(text.size()) > RoomLeft(column) && column != 1) MutableConsole().outputColumn = 1;
    AdvanceOutputColumn(static_cast<int>(std::min<size_t>(text.size(), kLastOutputColumn)));
    return;
  }
  // One text keeps its storage from print to print.
  static std::string bytes;
  bytes.clear();
  if (static_cast<int>(text.size()) > RoomLeft(column) && column != 1) AppendLineEnd(bytes);
  AppendText(bytes, text);
  switch (ending) {
    case PrintEnding::NoEnding:
      break;
    case PrintEnding::NewLine:
      AppendLineEnd(bytes);
      break;
    case PrintEnding::NextZone:
      AppendNextZone(bytes);
      break;
  }
  platform::process::WriteStdout(bytes);
}

}  // namespace screen::console_detail
