/*
 * Builds the expected bytes of printed output while tracking the 1-based column of the next byte,
 * which decides line breaks and zone padding.
 */
#include "tests/support/redirected_transcript.h"

namespace testsupport {

namespace {

constexpr int kColumns = 80;
constexpr int kZoneWidth = 14;

}  // namespace

void RedirectedTranscript::Put(char byte) {
  bytes_ += byte;
  ++column_;
}

void RedirectedTranscript::NewLine() {
  bytes_ += "\r\n";
  column_ = 1;
}

RedirectedTranscript& RedirectedTranscript::Print(std::string_view text, Ending ending) {
  const int room = column_ > kColumns ? 0 : kColumns - (column_ - 1);
  // Text too wide for any line is not broken up, and at column 1 gets no extra line end.
  if (static_cast<int>(text.size()) > room && column_ != 1) NewLine();
  for (const char byte : text) Put(byte);
  if (ending == Ending::NewLine) {
    NewLine();
  } else if (ending == Ending::NextZone) {
    const int before = column_ - 1;
    const int blanks = kZoneWidth - before % kZoneWidth;
    // A whole zone must still fit: after 55 bytes one blank follows, after 56 a new line.
    if (blanks + kZoneWidth <= kColumns - before) {
      for (int blank = 0; blank < blanks; ++blank) Put(' ');
    } else {
      NewLine();
    }
  }
  return *this;
}

RedirectedTranscript& RedirectedTranscript::PrintNumber(long value, Ending ending) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  return Print((value < 0 ? "-" : " ") + digits + " ", ending);
}

}  // namespace testsupport
