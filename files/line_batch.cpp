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

// The bytes a line reader treats one by one. All lie below 0x20.
bool IsLineByte(uint8_t byte) {
  return byte <= kHighestControl && (byte == kCarriageReturn || byte == kLineFeed || byte == kNul || byte == kCtrlZ);
}

struct Marker {
  const uint8_t* bytes;
  size_t size;
};

// Where a line that starts in the block ends, and whether it holds the marker.
struct LineEnd {
  const uint8_t* stop;  // its first line byte, or the end of the block's data
  bool holdsMarker;
};

// Whether the marker stands at `at` (its bytes before `to`).
bool MarkerAt(const uint8_t* at, const uint8_t* to, const Marker& marker) {
  return static_cast<size_t>(to - at) >= marker.size && std::memcmp(at, marker.bytes, marker.size) == 0;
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

using NextStopRoutine = const uint8_t* (*)(const uint8_t*, const uint8_t*, const uint8_t*, bool, const Marker&);

NextStopRoutine StepRoutine(LineScanWidth width) {
#if DRAVELT_WIDE_LINE_VECTORS
  __builtin_cpu_init();  // may run before the processor's features are known
  if (width == LineScanWidth::Widest && __builtin_cpu_supports("avx2")) return NextStopWide;
#else
  (void)width;
#endif
  return NextStop;
}

LineScanWidth chosenWidth = LineScanWidth::Widest;
NextStopRoutine nextStop = StepRoutine(LineScanWidth::Widest);

// The line's end from `from` on, before `to`, and whether the marker lies in it.
LineEnd FindLineEnd(const uint8_t* block, const uint8_t* from, const uint8_t* to, const Marker& marker) {
  bool holdsMarker = false;
  const uint8_t* stop = nextStop(block, from, to, true, marker);
  while (stop != to && !IsLineByte(*stop)) {
    if (!holdsMarker) holdsMarker = MarkerAt(stop, to, marker);
    stop = nextStop(block, stop + 1, to, !holdsMarker, marker);
  }
  return {stop, holdsMarker};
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
  nextStop = StepRoutine(width);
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
    const uint8_t* const lineStart = block + in->position;
    const LineEnd found = FindLineEnd(block, lineStart, end, searched);
    const uint8_t* const stop = found.stop;
    const bool holdsMarker = found.holdsMarker;
    // A line that goes on in the next block, or holds a NUL or Ctrl-Z, is
    // ReadLineInto's; so is one ending at a carriage return that is the
    // block's last byte, as the line feed that may follow it is the next
    // block's. Only the batch's first line may be one: its read may read
    // the next block, which the lines before would lie in.
    bool whole = stop != end && *stop != kNul && *stop != kCtrlZ;
    size_t endSize = 1;
    if (whole && *stop == kCarriageReturn) {
      if (stop + 1 == end) {
        whole = false;
      } else if (stop[1] == kLineFeed) {
        endSize = 2;
      }
    }
    if (!whole) {
      if (!first) break;
      if (stop == end) {
        TakeLineAcrossTheBlock(input, output, marker, batch, *in,
                               {reinterpret_cast<const char*>(lineStart), static_cast<size_t>(end - lineStart)},
                               holdsMarker);
      } else {
        TakeLineWhole(input, output, marker, batch);
      }
      kept.Reload();
      first = false;
      continue;
    }
    first = false;

    const auto length = static_cast<size_t>(stop - lineStart);
    BatchLine& line = NewLine(batch, static_cast<uint16_t>(lineStart - block), length, holdsMarker);
    in->position = static_cast<uint16_t>(stop + endSize - block);
    if (holdsMarker) continue;
    if (length + 2 > kept.Room()) {
      // The block is written out within this line, as WriteLine does it.
      kept.Sync();
      WriteLine(output, {reinterpret_cast<const char*>(lineStart), length});
      kept.Reload();
    } else if (endSize == 2) {
      kept.AddLineWithItsEnd(lineStart, length + 2);
    } else {
      kept.AddLine(lineStart, length);
    }
    line.written = true;
  }
  kept.Sync();
}

}  // namespace files
