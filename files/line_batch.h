// The lines of an input channel taken a block at a time: one pass over the
// channel's current block finds where its lines end, which of them hold a
// marker text, and copies each run of the other lines into an output
// channel's block at once.
//
// Only what the line-by-line routines would do without any decision of
// their own is taken this way: lines that lie whole in the block, end at a
// line feed or at a carriage return whose next byte is in the block too,
// and hold no NUL or Ctrl-Z. Every other line is left for ReadLineInto, and
// a line the output block has no room for is left for WriteLine, so reads,
// write-outs and their failures happen at the same line and block as when
// each line is read with ReadLineInto and written with WriteLine.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "files/channel_table.h"

namespace files {

struct BatchLine {
  uint16_t start;    // the text's first byte in the input block
  uint16_t length;   // the text's bytes (without the line end)
  bool holdsMarker;  // left out of the output
  bool written;      // kept and already in the output block
};

struct LineBatch {
  // Every line takes at least one byte of the block.
  std::array<BatchLine, kBlockSize> lines;
  int count = 0;
  const char* block = nullptr;  // the input block the lines lie in

  // A line's text, as ReadLineInto would give it. Valid until the input
  // channel's next read.
  std::string_view Text(const BatchLine& line) const { return {block + line.start, line.length}; }
};

// Takes the lines of input channel `input` from its place in the current
// block, in order, as far as the rules above allow; the channel's place is
// then past them. Each line without `marker` is copied to output channel
// `output` (its text and a carriage return and line feed), except the last
// line taken when the output block has no room left for it: that one is
// marked not written, for the caller to write with WriteLine. No line taken
// (count 0): the next line is ReadLineInto's. Raises nothing and makes no
// request; an input or output channel that is not open as such takes no line.
void TakeBlockLines(int16_t input, int16_t output, std::string_view marker, LineBatch& batch);

}  // namespace files
