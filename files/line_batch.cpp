#include "files/line_batch.h"

#include <cstring>
#include <string>

#include "files/channels.h"

#if defined(__SSE2__) && !defined(DRAVELT_NO_VECTOR_PATHS)
#define DRAVELT_LINE_VECTORS 1
#include <emmintrin.h>
#else
#define DRAVELT_LINE_VECTORS 0
#endif

namespace files {
namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kNul = 0x00;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kHighestControl = 0x1F;

// The bytes a line reader treats one by one. All lie below 0x20.
bool IsLineByte(uint8_t byte) {
  return byte <= kHighestControl && (byte == kCarriageReturn || byte == kLineFeed || byte == kNul || byte == kCtrlZ);
}

// The first byte from `from` on (before `to`) that is a control code, or,
// when `lookForPair`, where the two bytes `first`, `second` stand in a row;
// `to` when there is none. A control code found need not be a line byte:
// the caller looks. Sixteen bytes are looked at in one step where the
// processor allows it.
const uint8_t* NextStop(const uint8_t* from, const uint8_t* to, bool lookForPair, uint8_t first, uint8_t second) {
#if DRAVELT_LINE_VECTORS
  const __m128i highestControl = _mm_set1_epi8(static_cast<char>(kHighestControl));
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
  const __m128i seconds = _mm_set1_epi8(static_cast<char>(second));
  const __m128i pairMask = lookForPair ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  // The pair's second byte is loaded one on, so 17 bytes must be there.
  while (to - from >= 17) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1));
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes);
    const __m128i pairs =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(bytes, firsts), _mm_cmpeq_epi8(next, seconds)), pairMask);
    const int mask = _mm_movemask_epi8(_mm_or_si128(controls, pairs));
    if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
    from += 16;
  }
#endif
  for (; from != to; ++from) {
    if (*from <= kHighestControl) return from;
    if (lookForPair && *from == first && from + 1 != to && from[1] == second) return from;
  }
  return to;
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

}  // namespace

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
  const auto* const markerBytes = reinterpret_cast<const uint8_t*>(marker.data());
  const size_t markerSize = marker.size();
  batch.block = reinterpret_cast<const char*>(block);
  OutputBlock kept(*out);

  bool first = true;
  while (in->moreData && in->position < in->fill) {
    const uint8_t* const end = block + in->fill;
    const uint8_t* const lineStart = block + in->position;
    bool holdsMarker = false;
    const uint8_t* stop = NextStop(lineStart, end, true, markerBytes[0], markerBytes[1]);
    while (stop != end && !IsLineByte(*stop)) {
      if (!holdsMarker && static_cast<size_t>(end - stop) >= markerSize &&
          std::memcmp(stop, markerBytes, markerSize) == 0) {
        holdsMarker = true;
      }
      stop = NextStop(stop + 1, end, !holdsMarker, markerBytes[0], markerBytes[1]);
    }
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
      TakeLineWhole(input, output, marker, batch);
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
