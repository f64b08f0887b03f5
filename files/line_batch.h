// The lines of an input channel taken a block at a time: one pass over the
// channel's current block finds where its lines end and which of them hold
// a marker text, and each run of the other lines goes into an output
// channel's block in one copy.
//
// Every line is read and written as ReadLineInto and WriteLine read and
// write it, in the same order: so the blocks reach the output file as
// they do line by line, and a refused read or write raises at the same line.
// Only the lines that lie whole in the block (ending at a line feed, or at
// a carriage return whose next byte is in the block too, with no NUL or
// Ctrl-Z) are found by the block's scan; the first line of a batch may be
// any line. Where it began in the block before and ends whole in this
// one, its first part is kept while this block is read and its end found
// with this block's scan; any other first line is read with ReadLineInto.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "files/channel_table.h"

namespace files {

// Eight bytes, so a line's record is found by a shift of its index.
struct alignas(8) BatchLine {
  uint16_t start;    // the text's first byte in the input block (kBlockSize: not in it)
  uint16_t length;   // the text's bytes (without the line end)
  bool holdsMarker;  // left out of the output
  bool written;      // kept and in the output block (false only while it is being written)
};

struct LineBatch {
  // Every line of the block takes at least one of its bytes; one more line
  // may come first, read across the block's start. A batch that goes on
  // into further blocks (BatchReach::ManyBlocks) does so while the next
  // block's lines fit.
  std::array<BatchLine, 4 * kBlockSize + 1> lines;
  int count = 0;
  int kept = 0;  // set where the batch returns; one that raised leaves the lines to be counted
  int removed = 0;
  // The first line whose text is still there: 0, or in a batch that went on
  // into further blocks, the line across the last block's start (the texts
  // of the lines before it were in the blocks before).
  int textsFrom = 0;
  // Where that line's text is: in the block like the others; read with
  // ReadLineInto into `firstText`; or, for a line that began in the block
  // before and ends in this one, its two parts joined in `joined`.
  enum class FirstText : uint8_t { InBlock, Read, Joined };
  FirstText first = FirstText::InBlock;
  std::string firstText;        // keeps its storage from batch to batch
  uint16_t joinedStart = 0;
  uint16_t joinedLength = 0;
  // The two parts of a line across a block's start, from `joinedStart` on:
  // at most a whole block and all of the next but its line end. Before
  // them, the line the batch before took last, where it lay in the same block.
  std::array<char, 2 * kBlockSize> joined;
  const char* block = nullptr;  // the input block the other lines lie in

  // What the scan found of the line a batch stopped at, one that goes on
  // past the block, for the next batch to take it from there: the block
  // read it lies in (0: none), where it begins, where the batch's last line
  // begins (kBlockSize where that line is not in the block), whether its
  // bytes there hold the marker or may begin one that goes on, and the marker
  // looked for (noted only where it has at most 16 bytes).
  struct LineAcross {
    uint64_t blockRead = 0;
    uint16_t start = 0;
    uint16_t earlierStart = 0;
    bool holdsMarker = false;
    bool markerMayGoOn = false;
    uint8_t markerSize = 0;
    std::array<char, 16> marker{};

    bool SameMarker(std::string_view text) const {
      return text.size() == markerSize && std::memcmp(text.data(), marker.data(), markerSize) == 0;
    }
  } across;

  // The line the batches before took last, until this batch takes one: a
  // batch keeps it where its own reads cannot reach it before its first
  // line, so a batch that fails taking that line still has it.
  std::string_view earlier;
  // From a batch's start until it returns: still set where it raised. A
  // batch that returns leaves its last line in `earlier`.
  bool raised = false;
  bool earlierKept = true;  // in `keptEarlier` or `keptEarlierText`, or in `joined` before the line there
  std::array<char, 2 * kBlockSize> keptEarlier;  // from the input block or `joined`
  std::string keptEarlierText;                   // traded with `firstText`, not copied

  // A line's text as ReadLineInto would give it, for the lines from
  // `textsFrom` on. Valid until the input channel's next read. Always
  // inlined: a call of it at a batch's end cost the batch's loop its
  // registers (about 4 instructions a line).
  [[gnu::always_inline]] std::string_view Text(int index) const {
    if (index == textsFrom && first == FirstText::Read) return firstText;
    if (index == textsFrom && first == FirstText::Joined) return {joined.data() + joinedStart, joinedLength};
    const BatchLine& line = lines[static_cast<size_t>(index)];
    return {block + line.start, line.length};
  }

  // The line taken last, by this batch or, where it took none (it failed at
  // its first line, or took none at all), by the batches before since the
  // last Restart: the line a loop over single lines would have read last.
  // Valid until the next TakeBlockLines or the input channel's close; the
  // channel's reads between batches (AtEndOfFile) leave it.
  std::string_view LastLine() const { return raised && count > textsFrom ? Text(count - 1) : earlier; }

  // Forgets the lines taken before, for another input.
  void Restart() {
    count = 0;
    textsFrom = 0;
    raised = false;
    earlier = {};
    earlierKept = true;
    across.blockRead = 0;
  }
};

// Takes the next lines of input channel `input`: the one at its place,
// whatever it is, then every one after it that lies whole in the block it
// ends in, so no read is made after the first line's. Each line without
// `marker` is written to output channel `output` (its text, a carriage
// return and a line feed). `marker` must be two bytes or more, none a line
// end, NUL or Ctrl-Z; an input or output channel that is not open as such,
// or another marker, takes no line (count 0). Raises what ReadLineInto and
// WriteLine raise; the batch then holds the lines taken before, and, when a
// write failed, the line being written as its last, not written.
//
// With ManyBlocks, where a line goes on past the block the batch takes it
// and goes on in the next block, as the next batch would (the same reads and
// writes in the same order), while the lines' records have room: for a
// caller that needs no line's text but the last one (LastLine). Where
// `endHere` is given, it is asked there first: true ends the batch at that
// block's end, where a OneBlock batch would end (a caller that shows its
// counts when a refresh is due asks whether one is).
enum class BatchReach { OneBlock, ManyBlocks };
void TakeBlockLines(int16_t input, int16_t output, std::string_view marker, LineBatch& batch,
                    BatchReach reach = BatchReach::OneBlock, bool (*endHere)() = nullptr);

// How many bytes the scan looks at in one step: the widest the processor
// allows (32 with AVX2, else 16, or one at a time without vector paths), or
// at most 16. The same lines come out either way; the choice is for tests
// and measurements of each.
enum class LineScanWidth { Widest, Sixteen };
void UseLineScanWidth(LineScanWidth width);
LineScanWidth LineScanWidthInUse();

}  // namespace files
