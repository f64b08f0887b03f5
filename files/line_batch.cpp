#include "files/line_batch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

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

// The first byte from `from` on (before `to`) that is a control code, or,
// when `lookForPair`, where the marker's first two bytes stand in a row;
// `to` when there is none. A control code found need not be a line byte,
// nor a pair the marker: the caller looks. `block` is the start of the
// block's buffer, all of which may be loaded: sixteen bytes are looked at in
// one step where the processor allows it, and a step that would reach past
// the buffer looks at the buffer's last bytes instead, from `from` on.
const uint8_t* NextStop(const uint8_t* block, const uint8_t* from, const uint8_t* to, bool lookForPair,
                        const Marker& marker) {
#if DRAVELT_LINE_VECTORS
  constexpr int kLanes = 16;
  const uint8_t* const lastStep = block + kBlockSize - kLanes;
  const __m128i highestControl = _mm_set1_epi8(static_cast<char>(kHighestControl));
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(marker.bytes[0]));
  const __m128i seconds = _mm_set1_epi8(static_cast<char>(marker.bytes[1]));
  const __m128i pairMask = lookForPair ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  const auto stops = [&](__m128i bytes, __m128i next) {
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes);
    const __m128i pairs =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(bytes, firsts), _mm_cmpeq_epi8(next, seconds)), pairMask);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(controls, pairs)));
  };
  // Whole steps, each with its next byte in the buffer.
  while (to - from >= kLanes && from < lastStep) {
    const uint32_t mask = stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1)));
    if (mask != 0) return from + __builtin_ctz(mask);
    from += kLanes;
  }
  if (from >= to) return to;
  // The rest, fewer than a step or at the buffer's end, in one step that
  // stays in the buffer, of which only the lanes from `from` to `to` count.
  // In the buffer's last step the last lane's next byte lies past it: a
  // first byte there is taken as a pair.
  const uint8_t* const step = from < lastStep ? from : lastStep;
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step));
  const __m128i next = step != lastStep ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(step + 1))
                                        : _mm_or_si128(_mm_srli_si128(bytes, 1), _mm_slli_si128(seconds, kLanes - 1));
  uint32_t mask = stops(bytes, next) & ~((1u << (from - step)) - 1);
  if (to - step < kLanes) mask &= (1u << (to - step)) - 1;
  return mask != 0 ? step + __builtin_ctz(mask) : to;
#else
  (void)block;
  for (; from != to; ++from) {
    if (*from <= kHighestControl) return from;
    if (lookForPair && *from == marker.bytes[0] && from + 1 != to && from[1] == marker.bytes[1]) return from;
  }
  return to;
#endif
}

#if DRAVELT_WIDE_LINE_VECTORS
// NextStop thirty-two bytes at a time, where the processor has AVX2.
__attribute__((target("avx2"))) const uint8_t* NextStopWide(const uint8_t* block, const uint8_t* from,
                                                            const uint8_t* to, bool lookForPair, const Marker& marker) {
  constexpr int kLanes = 32;
  const uint8_t* const lastStep = block + kBlockSize - kLanes;
  const __m256i highestControl = _mm256_set1_epi8(static_cast<char>(kHighestControl));
  const __m256i firsts = _mm256_set1_epi8(static_cast<char>(marker.bytes[0]));
  const __m256i seconds = _mm256_set1_epi8(static_cast<char>(marker.bytes[1]));
  const __m256i pairMask = lookForPair ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
  // Whole steps, each with its next byte in the buffer.
  while (to - from >= kLanes && from < lastStep) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 1));
    const __m256i controls = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, highestControl), bytes);
    const __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(bytes, firsts), _mm256_cmpeq_epi8(next, seconds)), pairMask);
    const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(controls, pairs)));
    if (mask != 0) return from + __builtin_ctz(mask);
    from += kLanes;
  }
  if (from >= to) return to;
  // The rest in one step that stays in the buffer, as NextStop takes it.
  const uint8_t* const step = from < lastStep ? from : lastStep;
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step));
  const auto controls =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(bytes, highestControl), bytes)));
  const auto firstLanes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, firsts)));
  uint32_t secondLanes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, seconds))) >> 1;
  if (step == lastStep || step[kLanes] == marker.bytes[1]) secondLanes |= 1u << (kLanes - 1);
  uint32_t mask = controls | (lookForPair ? firstLanes & secondLanes : 0);
  mask &= ~((1u << (from - step)) - 1);
  if (to - step < kLanes) mask &= (1u << (to - step)) - 1;
  return mask != 0 ? step + __builtin_ctz(mask) : to;
}
#endif

// The line's end from `from` on, before `to`, and whether the marker lies in
// it, with the steps of `Stop` (NextStop or NextStopWide).
template <const uint8_t* (*Stop)(const uint8_t*, const uint8_t*, const uint8_t*, bool, const Marker&)>
LineEnd FindLineEnd(const uint8_t* block, const uint8_t* from, const uint8_t* to, const Marker& marker) {
  bool holdsMarker = false;
  const uint8_t* stop = Stop(block, from, to, true, marker);
  while (stop != to && !IsLineByte(*stop)) {
    if (!holdsMarker) holdsMarker = MarkerAt(stop, to, marker);
    stop = Stop(block, stop + 1, to, !holdsMarker, marker);
  }
  return {stop, holdsMarker};
}

// The lines the block's scan found: `count` whole ones, then `rest`, the end
// of the line after them (when they do not reach the block's end).
struct WholeLines {
  int count;
  LineEnd rest;
};

// Whether a line that starts in the block and ends at `stop` lies whole in
// it (see line_batch.h), and the size of its line end.
bool EndsWhole(const uint8_t* stop, const uint8_t* end, size_t& endSize) {
  if (stop == end || *stop == kNul || *stop == kCtrlZ) return false;
  endSize = 1;
  if (*stop != kCarriageReturn) return true;
  if (stop + 1 == end) return false;  // the line feed that may follow is the next block's
  if (stop[1] == kLineFeed) endSize = 2;
  return true;
}

// Every line from `from` on that lies whole in the block, recorded from
// `lines` on (not yet written), up to the first that does not. The whole
// block's lines in one call, so its steps' constants are set up once.
template <const uint8_t* (*Stop)(const uint8_t*, const uint8_t*, const uint8_t*, bool, const Marker&)>
WholeLines ScanWholeLines(const uint8_t* block, const uint8_t* from, const uint8_t* end, const Marker& marker,
                          BatchLine* lines) {
  int count = 0;
  while (from < end) {
    const LineEnd found = FindLineEnd<Stop>(block, from, end, marker);
    size_t endSize = 0;
    if (!EndsWhole(found.stop, end, endSize)) return {count, found};
    lines[count++] = {static_cast<uint16_t>(from - block), static_cast<uint16_t>(found.stop - from), found.holdsMarker,
                      false};
    from = found.stop + endSize;
  }
  return {count, {end, false}};
}

using ScanRoutine = WholeLines (*)(const uint8_t*, const uint8_t*, const uint8_t*, const Marker&, BatchLine*);

WholeLines ScanWholeLinesNarrow(const uint8_t* block, const uint8_t* from, const uint8_t* end, const Marker& marker,
                                BatchLine* lines) {
  return ScanWholeLines<NextStop>(block, from, end, marker, lines);
}

#if DRAVELT_WIDE_LINE_VECTORS
// Everything the scan calls is inlined into this routine, which alone is
// made for AVX2.
__attribute__((target("avx2"), flatten)) WholeLines ScanWholeLinesWide(const uint8_t* block, const uint8_t* from,
                                                                       const uint8_t* end, const Marker& marker,
                                                                       BatchLine* lines) {
  return ScanWholeLines<NextStopWide>(block, from, end, marker, lines);
}
#endif

ScanRoutine ScanRoutineFor(LineScanWidth width) {
#if DRAVELT_WIDE_LINE_VECTORS
  __builtin_cpu_init();  // may run before the processor's features are known
  if (width == LineScanWidth::Widest && __builtin_cpu_supports("avx2")) return ScanWholeLinesWide;
#else
  (void)width;
#endif
  return ScanWholeLinesNarrow;
}

LineScanWidth chosenWidth = LineScanWidth::Widest;
ScanRoutine scanWholeLines = ScanRoutineFor(LineScanWidth::Widest);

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

BatchLine& NewLine(LineBatch& batch, uint16_t start, size_t length, bool holdsMarker) {
  BatchLine& line = batch.lines[static_cast<size_t>(batch.count++)];
  line = {start, static_cast<uint16_t>(length), holdsMarker, false};
  if (holdsMarker) {
    ++batch.removed;
  } else {
    ++batch.kept;
  }
  return line;
}

// The line at the channel's place read and written line by line.
void TakeLineWhole(int16_t input, int16_t output, std::string_view marker, LineBatch& batch) {
  ReadLineInto(input, batch.firstText);
  batch.firstReadWhole = true;
  BatchLine& line = NewLine(batch, 0, 0, batch.firstText.find(marker) != std::string::npos);
  if (line.holdsMarker) return;
  WriteLine(output, batch.firstText);
  line.written = true;
}

// The line at the channel's place, which goes on past the block's data
// (`tail`, plain bytes, holding the marker or not): its bytes in the block
// are taken, the rest read line by line.
void TakeLineAcrossTheBlock(int16_t input, int16_t output, std::string_view marker, LineBatch& batch,
                            ChannelRecord& in, std::string_view tail, bool tailHoldsMarker) {
  try {
    batch.firstText.assign(tail);
  } catch (const std::bad_alloc&) {
    RaiseError(error_number::kOutOfStringSpace);
  }
  in.position = in.fill;
  ContinueLineInto(input, batch.firstText);
  batch.firstReadWhole = true;
  // A marker not in the tail starts at most its length less one before the tail's end.
  const size_t seam = tail.size() >= marker.size() ? tail.size() - (marker.size() - 1) : 0;
  const bool holdsMarker = tailHoldsMarker || batch.firstText.find(marker, seam) != std::string::npos;
  BatchLine& line = NewLine(batch, 0, 0, holdsMarker);
  if (holdsMarker) return;
  WriteLine(output, batch.firstText);
  line.written = true;
}

}  // namespace

void UseLineScanWidth(LineScanWidth width) {
  chosenWidth = width;
  scanWholeLines = ScanRoutineFor(width);
}

LineScanWidth LineScanWidthInUse() { return chosenWidth; }

void TakeBlockLines(int16_t input, int16_t output, std::string_view marker, LineBatch& batch) {
  batch.count = 0;
  batch.kept = 0;
  batch.removed = 0;
  batch.firstReadWhole = false;
  ChannelRecord* in = FindChannel(input);
  ChannelRecord* out = FindChannel(output);
  if (in == nullptr || in->direction != Direction::Input || !in->moreData) return;
  if (out == nullptr || out->direction != Direction::Output || !SearchableMarker(marker)) return;

  const uint8_t* const block = in->buffer.data();
  const Marker searched{reinterpret_cast<const uint8_t*>(marker.data()), marker.size()};
  batch.block = reinterpret_cast<const char*>(block);
  OutputBlock kept(*out);

  bool first = true;
  while (in->moreData && in->position < in->fill) {
    const uint8_t* const end = block + in->fill;
    const WholeLines found = scanWholeLines(block, block + in->position, end, searched, &batch.lines[batch.count]);
    const int foundEnd = batch.count + found.count;
    uint16_t position = in->position;
    while (batch.count < foundEnd) {
      BatchLine& line = batch.lines[static_cast<size_t>(batch.count++)];
      const uint8_t* const lineStart = block + line.start;
      const uint8_t* const stop = lineStart + line.length;
      const size_t endSize = *stop == kCarriageReturn && stop[1] == kLineFeed ? 2 : 1;
      position = static_cast<uint16_t>(stop + endSize - block);
      if (line.holdsMarker) {
        ++batch.removed;
        continue;
      }
      ++batch.kept;
      if (line.length + size_t{2} > kept.Room()) {
        // The block is written out within this line, as WriteLine does it.
        in->position = position;
        kept.Sync();
        WriteLine(output, {reinterpret_cast<const char*>(lineStart), line.length});
        kept.Reload();
      } else if (endSize == 2) {
        kept.AddLineWithItsEnd(lineStart, line.length + 2u);
      } else {
        kept.AddLine(lineStart, line.length);
      }
      line.written = true;
    }
    in->position = position;
    if (found.count != 0) first = false;
    if (in->position >= in->fill) break;
    // A line that goes on in the next block, or holds a NUL or Ctrl-Z, is
    // ReadLineInto's; so is one ending at a carriage return that is the
    // block's last byte. Only the batch's first line may be one: its read
    // may read the next block, which the lines before would lie in.
    if (!first) break;
    const uint8_t* const lineStart = block + in->position;
    if (found.rest.stop == end) {
      TakeLineAcrossTheBlock(input, output, marker, batch, *in,
                             {reinterpret_cast<const char*>(lineStart), static_cast<size_t>(end - lineStart)},
                             found.rest.holdsMarker);
    } else {
      TakeLineWhole(input, output, marker, batch);
    }
    kept.Reload();
    first = false;
  }
  kept.Sync();
}

}  // namespace files
