/*
 * Splits a byte string into lines or comma-separated items, one byte at a time. Both kinds of read
 * share one position, so they can be mixed, each going on where the last one stopped. NUL bytes
 * are consumed but left out of the text.
 */
#include "fuzz/reference_reader.h"

namespace fuzzing {
namespace {

constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;
constexpr int kNul = 0x00;
constexpr int kBlank = 0x20;
constexpr char kCtrlZ = 0x1A;
constexpr size_t kLongestText = 32766;

}  // namespace

// Only a view is kept, so the bytes must outlive the reader.
ReferenceReader::ReferenceReader(std::string_view content)
    : data_(content.substr(0, content.find(kCtrlZ))), endsAtCtrlZ_(data_.size() < content.size()) {}

int ReferenceReader::Next() {
  if (position_ >= data_.size()) return kEnd;
  // Going through uint8_t keeps byte 0xFF at 255, apart from kEnd (-1).
  return static_cast<uint8_t>(data_[position_++]);
}

void ReferenceReader::TakeLineFeedAfterReturn() {
  const int next = Next();
  // At the end Next() has not moved, so stepping back would hand out the carriage return again.
  if (next != kLineFeed && next != kEnd) Back();
}

// A text over the longest one raises 5 instead of being handed out.
ReadResult ReferenceReader::Finished(std::string text) const {
  if (text.size() > kLongestText) return {5, {}};
  return {0, std::move(text)};
}

ReadResult ReferenceReader::ReadLine() {
  int byte = Next();
  if (byte == kEnd) return {62, {}};
  std::string line;
  for (;;) {
    if (byte == kEnd) break;
    if (byte == kCarriageReturn) {
      TakeLineFeedAfterReturn();
      break;
    }
    if (byte == kLineFeed) break;  // a line feed alone ends the line too
    if (byte != kNul) line += static_cast<char>(byte);
    byte = Next();
  }
  return Finished(std::move(line));
}

ReadResult ReferenceReader::ReadItem() {
  int byte = Next();
  while (byte == kBlank) byte = Next();
  // Blanks alone before the end raise 62, though AtEndOfFile gave 0 before them.
  if (byte == kEnd) return {62, {}};
  if (byte == '"') return QuotedItem();
  return UnquotedItem(byte);
}

ReadResult ReferenceReader::QuotedItem() {
  std::string item;
  int byte = Next();
  for (; byte != kEnd && byte != '"'; byte = Next()) {
    if (byte != kNul) item += static_cast<char>(byte);
  }
  if (byte == kEnd) return Finished(std::move(item));
  byte = Next();
  while (byte == kBlank) byte = Next();
  if (byte == kCarriageReturn) {
    TakeLineFeedAfterReturn();
  } else if (byte != ',' && byte != kLineFeed && byte != kEnd) {
    // The byte starts the next item: "a" b gives a, then b.
    Back();
  }
  return Finished(std::move(item));
}

ReadResult ReferenceReader::UnquotedItem(int first) {
  std::string item;
  int byte = first;
  for (;;) {
    if (byte == kEnd || byte == ',') break;
    if (byte == kCarriageReturn) {
      TakeLineFeedAfterReturn();
      break;
    }
    if (byte == kLineFeed) break;  // a line feed alone ends the item too
    if (byte != kNul) item += static_cast<char>(byte);
    byte = Next();
  }
  // The length is checked before trimming, so blanks trimmed below still count.
  ReadResult result = Finished(item);
  if (result.raised != 0) return result;
  const size_t firstKept = item.find_first_not_of(" \t\n");
  if (firstKept == std::string::npos) return {0, {}};
  // Tabs are trimmed only in front: tab, x, tab, blank gives x, tab.
  const size_t lastKept = item.find_last_not_of(' ');
  return {0, item.substr(firstKept, lastKept - firstKept + 1)};
}

}  // namespace fuzzing
