// Plain console texts into cells: the control-code check and the cell
// writes of a text in one attribute.
#include "screen/text_cells.h"

#include <cstring>

#include "screen/vector_paths.h"

namespace screen::console_detail {
namespace {

constexpr uint8_t kFirstGlyphAfterControls = 32;

#if DRAVELT_VECTOR_PATHS
// Console texts are short (a label, a number), so they are handled in at
// most a few loads of 16, 8 or 4 bytes. A text that is not a multiple of the
// load size takes one more load that ends at its last byte and overlaps the
// one before: checking a byte twice or writing a cell twice with the same
// value changes nothing, and no byte past the text is read or written.
__m128i Load4(const uint8_t* from) {
  int32_t bytes;
  std::memcpy(&bytes, from, sizeof bytes);
  return _mm_cvtsi32_si128(bytes);
}
__m128i Load8(const uint8_t* from) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)); }
__m128i Load16(const uint8_t* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }

// Lanes (one bit each, lowest first) that hold a control code: a byte is one
// exactly when none of its top three bits is set.
int ControlLanes(__m128i bytes) {
  const __m128i topBits = _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xE0)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(topBits, _mm_setzero_si128()));
}
#endif

}  // namespace

#if DRAVELT_VECTOR_PATHS
bool HoldsControl(const uint8_t* text, size_t size) {
  if (size >= 16) {
    for (size_t at = 0; at + 16 <= size; at += 16) {
      if (ControlLanes(Load16(text + at)) != 0) return true;
    }
    return ControlLanes(Load16(text + size - 16)) != 0;
  }
  if (size >= 8) return ControlLanes(_mm_unpacklo_epi64(Load8(text), Load8(text + size - 8))) != 0;
  if (size >= 4) return (ControlLanes(_mm_unpacklo_epi32(Load4(text), Load4(text + size - 4))) & 0xFF) != 0;
  bool holdsControl = false;
  for (size_t i = 0; i < size; ++i) holdsControl |= text[i] < kFirstGlyphAfterControls;
  return holdsControl;
}

void PutCells(uint8_t* cell, const uint8_t* text, size_t size, uint8_t attribute) {
  const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
  const auto put16 = [&](size_t at) {
    const __m128i characters = Load16(text + at);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * at), _mm_unpacklo_epi8(characters, attributes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * at + 16), _mm_unpackhi_epi8(characters, attributes));
  };
  const auto put8 = [&](size_t at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * at), _mm_unpacklo_epi8(Load8(text + at), attributes));
  };
  const auto put4 = [&](size_t at) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cell + 2 * at), _mm_unpacklo_epi8(Load4(text + at), attributes));
  };
  if (size >= 16) {
    for (size_t at = 0; at + 16 <= size; at += 16) put16(at);
    put16(size - 16);
  } else if (size >= 8) {
    put8(0);
    put8(size - 8);
  } else if (size >= 4) {
    put4(0);
    put4(size - 4);
  } else {
    for (size_t i = 0; i < size; ++i) {
      cell[2 * i] = text[i];
      cell[2 * i + 1] = attribute;
    }
  }
}
#else
bool HoldsControl(const uint8_t* text, size_t size) {
  // Every byte is looked at (no early exit), which lets the compiler check
  // many at once.
  bool holdsControl = false;
  for (size_t i = 0; i < size; ++i) holdsControl |= text[i] < kFirstGlyphAfterControls;
  return holdsControl;
}

void PutCells(uint8_t* cell, const uint8_t* text, size_t size, uint8_t attribute) {
  for (size_t i = 0; i < size; ++i) {
    cell[2 * i] = text[i];
    cell[2 * i + 1] = attribute;
  }
}
#endif

#if DRAVELT_VECTOR_PATHS
bool CellsHold(const uint8_t* cell, const uint8_t* text, size_t size, uint8_t attribute) {
  const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
  // Eight characters' cells, from character `at` on, compared in one step.
  const auto hold8 = [&](size_t at) {
    const __m128i expected = _mm_unpacklo_epi8(Load8(text + at), attributes);
    const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell + 2 * at));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(expected, cells)) == 0xFFFF;
  };
  if (size >= 8) {
    // As PutCells: the last step ends at the last character and may overlap the one before.
    for (size_t at = 0; at + 8 <= size; at += 8) {
      if (!hold8(at)) return false;
    }
    return hold8(size - 8);
  }
  bool differs = false;
  for (size_t i = 0; i < size; ++i) differs |= (cell[2 * i] != text[i]) | (cell[2 * i + 1] != attribute);
  return !differs;
}
#else
bool CellsHold(const uint8_t* cell, const uint8_t* text, size_t size, uint8_t attribute) {
  bool differs = false;
  for (size_t i = 0; i < size; ++i) differs |= (cell[2 * i] != text[i]) | (cell[2 * i + 1] != attribute);
  return !differs;
}
#endif

}  // namespace screen::console_detail
