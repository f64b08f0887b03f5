#include "files/line_batch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "base/processor_features.h"
#include "base/raised_error.h"
#include "files/channel_io.h"
#include "files/channels.h"

#if defined(__SSE2__) && !defined(DRAVELT_NO_VECTOR_PATHS)
#define DRAVELT_LINE_VECTORS 1
#include <emmintrin.h>
#else
#define DRAVELT_LINE_VECTORS 0
#endif
// The 32-byte steps, chosen at run time where the processor has AVX2.
#if DRAVELT_LINE_VECTORS && defined(__x86_64__) && defined(__GNUC__)
#define DRAVELT_WIDE_LINE_VECTORS 1
#include <immintrin.h>
#else
#define DRAVELT_WIDE_LINE_VECTORS 0
#endif

namespace files {
namespace {

constexpr uint8_t kHighestControl = 0x1F;

// The bytes a line reader treats one by one. All lie below 0x20, so one bit
// each of a word tells them.
constexpr uint32_t kLineBytes = 1u << kCarriageReturn | 1u << kLineFeed | 1u << kNul | 1u << kCtrlZ;
bool IsLineByte(uint8_t byte) { return byte <= kHighestControl && (kLineBytes >> byte & 1u) != 0; }

struct Marker {
  const uint8_t* bytes;
  size_t size;
};

// Where a line that starts in the block ends, and whether it holds the marker.
struct LineEnd {
  const uint8_t* stop;  // its first line byte, or the end of the block's data
  bool holdsMarker;
};

// Whether the marker stands at `at` (its bytes before `to`). A marker of 8 to
// 16 bytes is compared as two words that may overlap, without a call.
bool MarkerAt(const uint8_t* at, const uint8_t* to, const Marker& marker) {
  if (static_cast<size_t>(to - at) < marker.size) return false;
  if (marker.size < 8 || marker.size > 16) return std::memcmp(at, marker.bytes, marker.size) == 0;
  const auto word = [](const uint8_t* bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  };
  const size_t last = marker.size - 8;
  return ((word(at) ^ word(marker.bytes)) | (word(at + last) ^ word(marker.bytes + last))) == 0;
}

// The block's bytes where a scan stops, as a bit mask, one bit a byte of
// the buffer, 64 to a word: the control codes, and where the marker's first
// two bytes stand in a row. Made once a scan, for the words the scanned
// bytes lie in. A stop need not be a line byte, nor a pair the marker: the
// scan looks. In the buffer's last byte the second byte is taken as there.
constexpr size_t kMaskWords = kBlockSize / 64;
static_assert(kBlockSize % 64 == 0, "the masks cover the block buffer in whole words");

using MarkRoutine = void (*)(const uint8_t* block, size_t firstWord, size_t endWord, const Marker& marker,
                             uint64_t* stops);

#if !DRAVELT_LINE_VECTORS
// The stops of the word at `at` (64 bytes) one byte at a time;
// `secondFollows`: the byte after the word is the marker's second.
uint64_t WordStopsOneByOne(const uint8_t* at, const Marker& marker, bool secondFollows) {
  uint64_t stops = 0;
  for (size_t bit = 0; bit < 64; ++bit) {
    const bool nextIsSecond = bit + 1 < 64 ? at[bit + 1] == marker.bytes[1] : secondFollows;
    const bool stop = at[bit] <= kHighestControl || (at[bit] == marker.bytes[0] && nextIsSecond);
    stops |= uint64_t{stop} << bit;
  }
  return stops;
}

void MarkStopsOneByOne(const uint8_t* block, size_t firstWord, size_t endWord, const Marker& marker,
                       uint64_t* stops) {
  for (size_t word = firstWord; word < endWord; ++word) {
    const bool secondFollows = word + 1 == kMaskWords || block[(word + 1) * 64] == marker.bytes[1];
    stops[word] = WordStopsOneByOne(block + word * 64, marker, secondFollows);
  }
}
#endif

#if DRAVELT_LINE_VECTORS
// Sixteen bytes a step, each step's next bytes loaded one on; in the
// buffer's last step, whose last next byte lies past it, the next bytes are
// the step's own shifted by one, with the marker's second after them.
void MarkStops(const uint8_t* block, size_t firstWord, size_t endWord, const Marker& marker, uint64_t* stops) {
  const __m128i highestControl = _mm_set1_epi8(static_cast<char>(kHighestControl));
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(marker.bytes[0]));
  const __m128i seconds = _mm_set1_epi8(static_cast<char>(marker.bytes[1]));
  const uint8_t* const lastStep = block + kBlockSize - 16;
  for (size_t word = firstWord; word < endWord; ++word) {
    uint64_t bits = 0;
    for (int step = 0; step < 4; ++step) {
      const uint8_t* const at = block + word * 64 + step * 16;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i next = at != lastStep ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1))
                                          : _mm_or_si128(_mm_srli_si128(bytes, 1), _mm_slli_si128(seconds, 15));
      const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes);
      const __m128i pairs = _mm_and_si128(_mm_cmpeq_epi8(bytes, firsts), _mm_cmpeq_epi8(next, seconds));
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(controls, pairs))))
              << (step * 16);
    }
    stops[word] = bits;
  }
}
#endif

#if DRAVELT_WIDE_LINE_VECTORS
// The stops of 32 bytes at `at`, whose next bytes are loaded one on.
__attribute__((target("avx2"))) inline uint32_t HalfWordStops(const uint8_t* at, __m256i highestControl,
                                                                __m256i firsts, __m256i seconds) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i controls = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, highestControl), bytes);
  const __m256i pairs = _mm256_and_si256(_mm256_cmpeq_epi8(bytes, firsts), _mm256_cmpeq_epi8(next, seconds));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(controls, pairs)));
}

// The stops of the buffer's last 32 bytes at `at`: the marker's second is
// taken as there after them.
__attribute__((target("avx2"))) inline uint32_t LastHalfWordStops(const uint8_t* at, __m256i highestControl,
                                                                    __m256i firsts, __m256i seconds) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const auto controls =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(bytes, highestControl), bytes)));
  const auto firstLanes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, firsts)));
  const auto secondLanes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, seconds)));
  return controls | (firstLanes & (secondLanes >> 1 | 1u << 31));
}

// The stops of the 64 bytes at `at`, whose next bytes are loaded one on.
__attribute__((target("avx2"))) inline uint64_t WordStops(const uint8_t* at, __m256i highestControl, __m256i firsts,
                                                            __m256i seconds) {
  return static_cast<uint64_t>(HalfWordStops(at, highestControl, firsts, seconds)) |
         static_cast<uint64_t>(HalfWordStops(at + 32, highestControl, firsts, seconds)) << 32;
}

// Thirty-two bytes a step, where the processor has AVX2, each step's next
// bytes loaded one on but in the buffer's last step.
__attribute__((target("avx2"))) void MarkStopsWide(const uint8_t* block, size_t firstWord, size_t endWord,
                                                   const Marker& marker, uint64_t* stops) {
  const __m256i highestControl = _mm256_set1_epi8(static_cast<char>(kHighestControl));
  const __m256i firsts = _mm256_set1_epi8(static_cast<char>(marker.bytes[0]));
  const __m256i seconds = _mm256_set1_epi8(static_cast<char>(marker.bytes[1]));
  const size_t lastWord = kMaskWords - 1;
  if (firstWord == 0 && endWord == kMaskWords) {
    // A whole block, as most are marked: the words before the last in a
    // loop of fixed length, unrolled (about 6 instructions a word less).
#pragma GCC unroll 8
    for (size_t word = 0; word < lastWord; ++word) {
      stops[word] = WordStops(block + word * 64, highestControl, firsts, seconds);
    }
  } else {
    for (size_t word = firstWord; word < std::min(endWord, lastWord); ++word) {
      stops[word] = WordStops(block + word * 64, highestControl, firsts, seconds);
    }
  }
  if (endWord == kMaskWords) {
    const uint8_t* const at = block + lastWord * 64;
    stops[lastWord] = static_cast<uint64_t>(HalfWordStops(at, highestControl, firsts, seconds)) |
                      static_cast<uint64_t>(LastHalfWordStops(at + 32, highestControl, firsts, seconds)) << 32;
  }
}
#endif

// The first stop from `from` on (`from` at most the data's end, where
// MarkBlockStops puts the last stop).
inline size_t NextStop(const uint64_t* stops, size_t from) {
  size_t word = from / 64;
  uint64_t bits = stops[word] & (~uint64_t{0} << (from % 64));
  while (bits == 0) bits = stops[++word];
  return word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
}

// Whether a line that starts in the block and ends at `stop` lies whole in
// it (see line_batch.h), and the size of its line end.
inline bool EndsWhole(const uint8_t* stop, const uint8_t* end, size_t& endSize) {
  if (end - stop >= 2 && stop[0] == kCarriageReturn && stop[1] == kLineFeed) {
    endSize = 2;
    return true;
  }
  if (stop == end || *stop == kNul || *stop == kCtrlZ) return false;
  endSize = 1;
  // A carriage return that is the block's last byte: the line feed that may follow is the next block's.
  return *stop != kCarriageReturn || stop + 1 != end;
}

// The end of the line at `at` in the block's data (which ends at `limit`,
// `end`), found in the block's marked stops: its first stop that is a line
// byte; it holds the marker where a stop before that end begins the whole
// marker.
inline LineEnd LineEndIn(const uint64_t* stops, const uint8_t* block, size_t at, size_t limit, const uint8_t* end,
                         const Marker& marker) {
  bool holdsMarker = false;
  size_t stop = NextStop(stops, at);
  while (stop != limit && !IsLineByte(block[stop])) {
    if (!holdsMarker) holdsMarker = MarkerAt(block + stop, end, marker);
    stop = NextStop(stops, stop + 1);
  }
  return {block + stop, holdsMarker};
}

MarkRoutine MarkRoutineFor(LineScanWidth width) {
#if DRAVELT_WIDE_LINE_VECTORS
  if (width == LineScanWidth::Widest && ProcessorHasAvx2()) return MarkStopsWide;
#endif
#if DRAVELT_LINE_VECTORS
  (void)width;
  return MarkStops;
#else
  (void)width;
  return MarkStopsOneByOne;
#endif
}

LineScanWidth chosenWidth = LineScanWidth::Widest;
MarkRoutine markStops = MarkRoutineFor(LineScanWidth::Widest);

// The words of a block's stops: one more than the buffer's for the stop at
// the data's end when the data fill the buffer.
constexpr size_t kStopWords = kMaskWords + 1;

// Marks the stops of a block's data (`fill` bytes) from the word of byte
// `from` on, and one more at the data's end, so a look for the next stop
// ends there without a bound of its own.
void MarkBlockStops(const uint8_t* block, size_t from, size_t fill, const Marker& marker, uint64_t* stops) {
  markStops(block, from / 64, (fill + 63) / 64, marker, stops);
  const uint64_t endBit = uint64_t{1} << (fill % 64);
  stops[fill / 64] = fill % 64 == 0 ? endBit : stops[fill / 64] | endBit;
}

// Whether the marker can be looked for in the block's bytes: two bytes or
// more, none of them one a line reader stops at (so a marker found lies
// within one line).
bool SearchableMarker(std::string_view marker) {
  if (marker.size() < 2) return false;
  for (const char byte : marker) {
    if (IsLineByte(static_cast<uint8_t>(byte))) return false;
  }
  return true;
}

// Output bytes gathered while the block is taken: the kept lines that end
// in a carriage return and line feed and follow each other in the input are
// the output's bytes already, and go into the output block in one copy.
// Until Sync() the channel's record does not know of them.
class OutputBlock {
 public:
  explicit OutputBlock(ChannelRecord& record) : record_(record), used_(record.position) {}

  size_t Room() const { return kBlockSize - used_ - runLength_; }

  void AddLineWithItsEnd(const uint8_t* bytes, size_t size) {
    if (runLength_ != 0 && runStart_ + runLength_ == bytes) {
      runLength_ += size;
      return;
    }
    CopyRun();
    runStart_ = bytes;
    runLength_ = size;
  }

  void AddLine(const uint8_t* text, size_t size) {
    CopyRun();
    uint8_t* at = record_.buffer.data() + used_;
    if (size != 0) std::memcpy(at, text, size);
    at[size] = kCarriageReturn;
    at[size + 1] = kLineFeed;
    used_ += size + 2;
  }

  // The record holds every byte added; call before anything else writes to the channel.
  void Sync() {
    CopyRun();
    record_.position = static_cast<uint16_t>(used_);
  }
  // After another write to the channel.
  void Reload() { used_ = record_.position; }

 private:
  void CopyRun() {
    if (runLength_ == 0) return;
    std::memcpy(record_.buffer.data() + used_, runStart_, runLength_);
    used_ += runLength_;
    runLength_ = 0;
  }

  ChannelRecord& record_;
  size_t used_;
  const uint8_t* runStart_ = nullptr;
  size_t runLength_ = 0;
};

// The start of a line whose text is not in the block (read, or joined):
// past every place in it.
constexpr uint16_t kNotInBlock = kBlockSize;

// A new line in the batch, not yet written. The kept lines are counted at
// the batch's end (all but the removed ones).
BatchLine& NewLine(LineBatch& batch, uint16_t start, size_t length, bool holdsMarker) {
  BatchLine& line = batch.lines[static_cast<size_t>(batch.count++)];
  line = {start, static_cast<uint16_t>(length), holdsMarker, false};
  if (holdsMarker) ++batch.removed;
  return line;
}

// A kept line written after the block's lines before it, in one copy
// where it fits in the output block, else as WriteLine writes it.
void WriteKeptLine(int16_t output, OutputBlock& kept, const uint8_t* text, size_t size) {
  if (size + 2 <= kept.Room()) {
    kept.AddLine(text, size);
    return;
  }
  kept.Sync();
  WriteLine(output, {reinterpret_cast<const char*>(text), size});
  kept.Reload();
}

// The line the batches before took last moved where this batch's reads
// and texts do not reach: its text traded, or its bytes copied (they lie in
// the input block or in `joined`: at most a block and the next).
void KeepEarlier(LineBatch& batch) {
  if (batch.earlierKept) return;
  batch.earlierKept = true;
  if (batch.earlier.data() == batch.firstText.data()) {
    batch.keptEarlierText.swap(batch.firstText);
    batch.earlier = batch.keptEarlierText;
    return;
  }
  std::memcpy(batch.keptEarlier.data(), batch.earlier.data(), batch.earlier.size());
  batch.earlier = {batch.keptEarlier.data(), batch.earlier.size()};
}

// The line at the channel's place read and written line by line.
void TakeLineWhole(int16_t input, int16_t output, std::string_view marker, LineBatch& batch, OutputBlock& kept) {
  KeepEarlier(batch);
  ReadLineInto(input, batch.firstText);
  batch.first = LineBatch::FirstText::Read;
  BatchLine& line = NewLine(batch, kNotInBlock, 0, batch.firstText.find(marker) != std::string::npos);
  if (!line.holdsMarker) {
    WriteLine(output, batch.firstText);
    line.written = true;
  }
  kept.Reload();
}

// The rest of a line whose first `size` bytes (plain ones, holding the
// marker or not) are in `batch.firstText` read line by line from the
// channel's place on, and the line written.
void TakeRestOfLine(int16_t input, int16_t output, std::string_view marker, LineBatch& batch, OutputBlock& kept,
                    size_t size, bool firstBytesHoldMarker) {
  ContinueLineInto(input, batch.firstText);
  batch.first = LineBatch::FirstText::Read;
  // A marker not in the first bytes starts at most its length less one before their end.
  const size_t seam = size >= marker.size() ? size - (marker.size() - 1) : 0;
  const bool holdsMarker = firstBytesHoldMarker || batch.firstText.find(marker, seam) != std::string::npos;
  BatchLine& line = NewLine(batch, kNotInBlock, 0, holdsMarker);
  if (!holdsMarker) {
    WriteLine(output, batch.firstText);
    line.written = true;
  }
  kept.Reload();
}

// Whether the marker stands in the `size` bytes of `text` across `seam`:
// begun before it and ended after.
bool MarkerAcrossTheSeam(const uint8_t* text, size_t seam, size_t size, const Marker& marker) {
  const uint8_t* const end = text + size;
  for (size_t at = seam >= marker.size - 1 ? seam - (marker.size - 1) : 0; at < seam; ++at) {
    if (text[at] == marker.bytes[0] && MarkerAt(text + at, end, marker)) return true;
  }
  return false;
}

// Whether a marker may begin in the line's bytes from `start` to the end of
// the block's data (plain ones) and end in the next block: at their last
// byte, or at a stop among the last ones before it (its first two bytes in a row).
// Inlined: a call of its own, once a block, cost about 12 instructions more.
[[gnu::always_inline]] inline bool MarkerMayGoOn(const uint64_t* stops, const uint8_t* block, size_t start,
                                                 size_t fill, const Marker& marker) {
  const size_t last = fill - 1;
  return block[last] == marker.bytes[0] || NextStop(stops, fill - std::min(fill - start, marker.size - 1)) < last;
}

// The line at the channel's place, from `tailStart` on, which goes on past
// the block's data: its bytes there (plain ones, holding the marker or not;
// `markerMayGoOn` as MarkerMayGoOn tells) are kept and the next block read.
// Where the line ends whole in that block, its end is found by that block's
// scan, whose stops are then in `stops` (true is given back); otherwise the
// rest is read line by line. Reads and raises as ReadLineInto reading on
// from the kept bytes would, and memory for the text is needed (and may run
// out) where it would be. The line the batch before took last is kept
// first: where it lies just before this one, in the same copy.
// Inlined where a batch begins with the line the batch before stopped at (a
// call cost about 30 instructions a block, most of them saving registers).
[[gnu::always_inline]] inline bool TakeLineAcrossTheBlock(int16_t input, int16_t output, std::string_view markerText,
                                                          const Marker& marker, LineBatch& batch, ChannelRecord& in,
                                                          OutputBlock& kept, size_t earlierStart, size_t tailStart,
                                                          bool tailHoldsMarker, bool markerMayGoOn, uint64_t* stops) {
  const uint8_t* const block = in.buffer.data();
  const size_t tailSize = in.fill - tailStart;
  const std::string_view tail{reinterpret_cast<const char*>(block + tailStart), tailSize};
  if (tailSize > batch.firstText.capacity()) {
    // The text grows before the read.
    KeepEarlier(batch);
    try {
      batch.firstText.assign(tail);
    } catch (const std::bad_alloc&) {
      RaiseError(error_number::kOutOfStringSpace);
    }
    in.position = in.fill;
    TakeRestOfLine(input, output, markerText, batch, kept, tailSize, tailHoldsMarker);
    return false;
  }
  // The bytes from the earlier line on, this line's first part among them: at most the block.
  if (earlierStart >= tailStart) {
    KeepEarlier(batch);
    earlierStart = tailStart;
  }
  std::memcpy(batch.joined.data(), block + earlierStart, in.fill - earlierStart);
  if (earlierStart != tailStart) {
    batch.earlier = {batch.joined.data(), batch.earlier.size()};
    batch.earlierKept = true;
  }
  const size_t tailAt = tailStart - earlierStart;
  auto* const joined = reinterpret_cast<uint8_t*>(batch.joined.data()) + tailAt;
  in.position = in.fill;
  if (ReadNextBlock(in)) {
    const uint8_t* const end = block + in.fill;
    MarkBlockStops(block, 0, in.fill, marker, stops);
    const LineEnd found = LineEndIn(stops, block, 0, in.fill, end, marker);
    size_t endSize = 0;
    if (EndsWhole(found.stop, end, endSize)) {
      const auto headSize = static_cast<size_t>(found.stop - block);
      const size_t size = tailSize + headSize;
      std::memcpy(joined + tailSize, block, headSize);
      in.position = static_cast<uint16_t>(headSize + endSize);
      batch.first = LineBatch::FirstText::Joined;
      batch.joinedStart = static_cast<uint16_t>(tailAt);
      batch.joinedLength = static_cast<uint16_t>(size);
      const bool holdsMarker = tailHoldsMarker || found.holdsMarker ||
                               (markerMayGoOn && MarkerAcrossTheSeam(joined, tailSize, size, marker));
      BatchLine& line = NewLine(batch, kNotInBlock, 0, holdsMarker);
      if (!holdsMarker) {
        WriteKeptLine(output, kept, joined, size);
        line.written = true;
      }
      return true;
    }
  }
  batch.firstText.assign(reinterpret_cast<const char*>(joined), tailSize);  // within its storage: no allocation
  TakeRestOfLine(input, output, markerText, batch, kept, tailSize, tailHoldsMarker);
  return false;
}

// The same, a call of its own: where a batch's scan meets such a line
// before any other (rare), so the scan's loop keeps its registers.
[[gnu::noinline]] bool TakeLineAcrossTheBlockCalled(int16_t input, int16_t output, std::string_view markerText,
                                                    const Marker& marker, LineBatch& batch, ChannelRecord& in,
                                                    OutputBlock& kept, size_t earlierStart, size_t tailStart,
                                                    bool tailHoldsMarker, bool markerMayGoOn, uint64_t* stops) {
  return TakeLineAcrossTheBlock(input, output, markerText, marker, batch, in, kept, earlierStart, tailStart,
                                tailHoldsMarker, markerMayGoOn, stops);
}

}  // namespace

void UseLineScanWidth(LineScanWidth width) {
  chosenWidth = width;
  markStops = MarkRoutineFor(width);
}

LineScanWidth LineScanWidthInUse() { return chosenWidth; }

// Kept a call of its own: inlined into the rewrite's loop, its per-line
// loop runs short of registers (about 5 instructions more per line).
[[gnu::noinline]] void TakeBlockLines(int16_t input, int16_t output, std::string_view marker, LineBatch& batch,
                                      BatchReach reach, bool (*endHere)()) {
  batch.count = 0;
  batch.textsFrom = 0;
  batch.kept = 0;
  batch.removed = 0;
  batch.first = LineBatch::FirstText::InBlock;
  ChannelRecord* in = FindChannel(input);
  ChannelRecord* out = FindChannel(output);
  if (in == nullptr || in->direction != Direction::Input || !in->moreData) return;
  if (out == nullptr || out->direction != Direction::Output || !SearchableMarker(marker)) return;
  batch.raised = true;

  const uint8_t* const block = in->buffer.data();
  const Marker searched{reinterpret_cast<const uint8_t*>(marker.data()), marker.size()};
  batch.block = reinterpret_cast<const char*>(block);
  OutputBlock kept(*out);

  uint64_t stops[kStopWords];
  bool stopsMarked = false;  // by the line taken across the block's start
  const LineBatch::LineAcross stoppedAt = batch.across;
  batch.across.blockRead = 0;
  if (stoppedAt.blockRead == in->blockRead && stoppedAt.blockRead != 0 && stoppedAt.start == in->position &&
      stoppedAt.SameMarker(marker)) {
    // The line the last batch stopped at, as its scan found it.
    stopsMarked = TakeLineAcrossTheBlock(input, output, marker, searched, batch, *in, kept, stoppedAt.earlierStart,
                                         stoppedAt.start, stoppedAt.holdsMarker, stoppedAt.markerMayGoOn, stops);
  }
  while (in->moreData && in->position < in->fill) {
    // The stops of the block's data from the channel's place on, marked once.
    const uint8_t* const end = block + in->fill;
    const size_t limit = in->fill;
    size_t at = in->position;
    if (!stopsMarked) MarkBlockStops(block, at, limit, searched, stops);
    LineEnd found{end, false};
    while (at < limit) {
      found = LineEndIn(stops, block, at, limit, end, searched);
      size_t endSize = 0;
      if (!EndsWhole(found.stop, end, endSize)) break;
      const uint8_t* const lineStart = block + at;
      const auto length = static_cast<size_t>(found.stop - lineStart);
      BatchLine& line = NewLine(batch, static_cast<uint16_t>(at), length, found.holdsMarker);
      at = static_cast<size_t>(found.stop + endSize - block);
      if (found.holdsMarker) continue;
      if (length + 2 > kept.Room()) {
        // The block is written out within this line, as WriteLine does it.
        in->position = static_cast<uint16_t>(at);
        kept.Sync();
        if (endSize == 2) {
          WriteLineWithItsEnd(output, {reinterpret_cast<const char*>(lineStart), length + 2});
        } else {
          WriteLine(output, {reinterpret_cast<const char*>(lineStart), length});
        }
        kept.Reload();
      } else if (endSize == 2) {
        kept.AddLineWithItsEnd(lineStart, length + 2);
      } else {
        kept.AddLine(lineStart, length);
      }
      line.written = true;
    }
    in->position = static_cast<uint16_t>(at);
    if (at >= limit) break;
    // A line that goes on in the next block, or holds a NUL or Ctrl-Z, is
    // taken on its own; so is one ending at a carriage return that is the
    // block's last byte, as the line feed that may follow it is the next
    // block's. Only the batch's first line may be one: its read may read
    // the next block, which the lines before would lie in; unless no text
    // of theirs but the last is wanted (ManyBlocks) and the line goes on.
    if (batch.count != 0 && found.stop == end && reach == BatchReach::ManyBlocks &&
        static_cast<size_t>(batch.count) + kBlockSize + 1 <= batch.lines.size() && (endHere == nullptr || !endHere())) {
      // The batch goes on with this line, as the next batch would begin. The
      // texts before it are the block's, which the read takes: the last of
      // them is kept (with the line's first part where it lies in the block).
      const BatchLine& last = batch.lines[static_cast<size_t>(batch.count - 1)];
      batch.earlier = batch.Text(batch.count - 1);
      batch.earlierKept = false;
      batch.textsFrom = batch.count;
      batch.first = LineBatch::FirstText::InBlock;
      kept.Sync();  // the run of kept lines waiting to be copied lies in the block
      stopsMarked = TakeLineAcrossTheBlockCalled(input, output, marker, searched, batch, *in, kept, last.start, at,
                                                 found.holdsMarker, MarkerMayGoOn(stops, block, at, limit, searched),
                                                 stops);
      continue;
    }
    if (batch.count != 0) {
      if (found.stop == end && marker.size() <= batch.across.marker.size()) {
        LineBatch::LineAcross& next = batch.across;
        next.blockRead = in->blockRead;
        next.start = static_cast<uint16_t>(at);
        next.holdsMarker = found.holdsMarker;
        next.markerMayGoOn = MarkerMayGoOn(stops, block, at, limit, searched);
        // The batch's last line lies just before it, unless it is not in the block (kNotInBlock).
        next.earlierStart = batch.lines[static_cast<size_t>(batch.count - 1)].start;
        next.markerSize = static_cast<uint8_t>(marker.size());
        std::memcpy(next.marker.data(), marker.data(), marker.size());
      }
      break;
    }
    if (found.stop == end) {
      stopsMarked = TakeLineAcrossTheBlockCalled(input, output, marker, searched, batch, *in, kept, at, at,
                                                 found.holdsMarker, MarkerMayGoOn(stops, block, at, limit, searched),
                                                 stops);
    } else {
      TakeLineWhole(input, output, marker, batch, kept);
      stopsMarked = false;
    }
  }
  kept.Sync();
  batch.raised = false;
  batch.kept = batch.count - batch.removed;
  if (batch.count != 0) {
    batch.earlier = batch.Text(batch.count - 1);
    batch.earlierKept = false;
    // The channel's next read (the line ended at the block's end) takes the
    // block: a line there is kept now. The batch's other storage stays.
    if (in->position == in->fill && batch.lines[static_cast<size_t>(batch.count - 1)].start != kNotInBlock) {
      KeepEarlier(batch);
    }
  }
}

}  // namespace files
