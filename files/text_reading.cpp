// AtEndOfFile, ReadLine(Into), ContinueLineInto and ReadItem: lines and list items from input channels.
// A line or unquoted item ends at a carriage return (with a line feed right
// after it) or at a line feed alone, so Unix line ends work too.
#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "files/channel_io.h"
#include "files/channel_table.h"
#include "files/channels.h"
#include "base/raised_error.h"

namespace files {
namespace {

constexpr int kBlank = 0x20;
constexpr int kComma = ',';
constexpr int kQuote = '"';

constexpr size_t kLongestText = 32766;

ChannelRecord& InputChannel(int16_t channel, int16_t numberForOutput) {
  ChannelRecord* record = FindChannel(channel);
  if (record == nullptr) RaiseError(error_number::kBadFileNameOrNumber);
  if (record->direction != Direction::Input) RaiseError(numberForOutput);
  return *record;
}

// Appends one byte to a text being read: 5 past the longest text, 14 when
// memory for it runs out.
void Append(std::string& text, int byte) {
  if (text.size() >= kLongestText) RaiseError(error_number::kIllegalFunctionCall);
  try {
    text += static_cast<char>(byte);
  } catch (const std::bad_alloc&) {
    RaiseError(error_number::kOutOfStringSpace);
  }
}

// Appends bytes that are known to fit within the longest text.
void Append(std::string& text, std::string_view bytes) {
  try {
    text.append(bytes);
  } catch (const std::bad_alloc&) {
    RaiseError(error_number::kOutOfStringSpace);
  }
}

// Appends the plain bytes that follow in the current block (no line end,
// NUL or Ctrl-Z among them) in one step, with the same limit as Append: the
// byte that would go past the longest text is taken and raises 5.
void AppendPlainRun(ChannelRecord& record, std::string& text) {
  const std::string_view run = PlainRun(record);
  if (run.empty()) return;
  const size_t room = kLongestText - std::min(text.size(), kLongestText);
  if (run.size() > room) {
    Append(text, run.substr(0, room));
    SkipBytes(record, room + 1);
    RaiseError(error_number::kIllegalFunctionCall);
  }
  Append(text, run);
  SkipBytes(record, run.size());
}

// After a carriage return that ended a line or item: a line feed right
// after it belongs to the ending; any other byte starts what comes next.
void ConsumeLineFeedAfterReturn(ChannelRecord& record) {
  const int next = ReadByte(record);
  if (next != kLineFeed && next != kEndOfData) PutBackByte(record);
}

int SkipBlanks(ChannelRecord& record, int byte) {
  while (byte == kBlank) byte = ReadByte(record);
  return byte;
}

std::string ReadQuotedItem(ChannelRecord& record) {
  std::string item;
  int byte = ReadByte(record);
  while (byte != kEndOfData && byte != kQuote) {
    if (byte != kNul) Append(item, byte);
    byte = ReadByte(record);
  }
  if (byte == kEndOfData) return item;

  // What follows the closing quote up to the next item.
  byte = SkipBlanks(record, ReadByte(record));
  if (byte == kCarriageReturn) {
    ConsumeLineFeedAfterReturn(record);
  } else if (byte != kComma && byte != kLineFeed && byte != kEndOfData) {
    PutBackByte(record);
  }
  return item;
}

// Leading blanks, tabs and line feeds and trailing blanks are not part of
// an unquoted item.
std::string TrimUnquoted(const std::string& item) {
  const size_t first = item.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  const size_t last = item.find_last_not_of(' ');
  return item.substr(first, last - first + 1);
}

std::string ReadUnquotedItem(ChannelRecord& record, int byte) {
  std::string item;
  while (byte != kEndOfData && byte != kComma) {
    if (byte == kCarriageReturn) {
      ConsumeLineFeedAfterReturn(record);
      break;
    }
    if (byte == kLineFeed) break;  // a Unix line end
    if (byte != kNul) Append(item, byte);
    byte = ReadByte(record);
  }
  return TrimUnquoted(item);
}

}  // namespace

int16_t AtEndOfFile(int16_t channel) {
  ChannelRecord& record = InputChannel(channel, error_number::kBadFileMode);
  if (!record.moreData) return -1;
  if (ReadByte(record) == kEndOfData) return -1;
  PutBackByte(record);
  return 0;
}

namespace {

// A line's bytes from `byte` (just read) to its end, appended to `line`.
void ReadRestOfLine(ChannelRecord& record, std::string& line, int byte) {
  while (byte != kEndOfData) {
    if (byte == kCarriageReturn) {
      ConsumeLineFeedAfterReturn(record);
      break;
    }
    if (byte == kLineFeed) break;  // a Unix line end
    if (byte != kNul) {
      // The byte just read opens a run of plain bytes: take it with the run.
      PutBackByte(record);
      AppendPlainRun(record, line);
    }
    byte = ReadByte(record);
  }
}

}  // namespace

void ReadLineInto(int16_t channel, std::string& line) {
  ChannelRecord& record = InputChannel(channel, error_number::kInputPastEnd);
  const int byte = ReadByte(record);
  if (byte == kEndOfData) RaiseError(error_number::kInputPastEnd);
  line.clear();
  ReadRestOfLine(record, line, byte);
}

void ContinueLineInto(int16_t channel, std::string& line) {
  ChannelRecord& record = InputChannel(channel, error_number::kInputPastEnd);
  ReadRestOfLine(record, line, ReadByte(record));
}

std::string ReadLine(int16_t channel) {
  std::string line;
  ReadLineInto(channel, line);
  return line;
}

std::string ReadItem(int16_t channel) {
  ChannelRecord& record = InputChannel(channel, error_number::kInputPastEnd);
  const int first = SkipBlanks(record, ReadByte(record));
  if (first == kEndOfData) RaiseError(error_number::kInputPastEnd);
  if (first == kQuote) return ReadQuotedItem(record);
  return ReadUnquotedItem(record, first);
}

}  // namespace files
