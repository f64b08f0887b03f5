// The DOS error texts in their packed, compact form, built at compile time.
//
// Layout: entries of one code byte, the packed message and a zero byte; then
// the end marker FFh, the packed default text and a zero byte. In packed text
// a byte with bit 7 set stands for its character (bit 7 cleared) followed by
// a blank, so most words cost their letters only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/dos_error_texts.h"

namespace files {

inline constexpr uint8_t kDosErrorTableEnd = 0xFF;
inline constexpr uint8_t kPackedBlankBit = 0x80;

namespace dos_error_packing {

// A character followed by a blank folds into one byte.
constexpr bool FoldsWithNext(std::string_view text, size_t at) {
  return at + 1 < text.size() && text[at + 1] == ' ';
}

constexpr size_t PackedLength(std::string_view text) {
  size_t length = 0;
  for (size_t at = 0; at < text.size(); ++at, ++length) {
    if (FoldsWithNext(text, at)) ++at;
  }
  return length;
}

// Only 7-bit characters other than NUL can be packed.
constexpr bool IsPackable(std::string_view text) {
  for (char character : text) {
    const auto byte = static_cast<uint8_t>(character);
    if (byte == 0 || (byte & kPackedBlankBit) != 0) return false;
  }
  return true;
}

constexpr bool EveryTextIsPackable() {
  for (const DosErrorText& entry : kDosErrorTexts) {
    if (entry.code == kDosErrorTableEnd || !IsPackable(entry.text)) return false;
  }
  return IsPackable(kDefaultDosErrorText);
}

constexpr size_t TableSize() {
  size_t size = 0;
  for (const DosErrorText& entry : kDosErrorTexts) size += 1 + PackedLength(entry.text) + 1;
  return size + 1 + PackedLength(kDefaultDosErrorText) + 1;
}

template <size_t N>
constexpr size_t AppendPacked(std::array<uint8_t, N>& table, size_t at, std::string_view text) {
  for (size_t from = 0; from < text.size(); ++from) {
    auto byte = static_cast<uint8_t>(text[from]);
    if (FoldsWithNext(text, from)) {
      byte |= kPackedBlankBit;
      ++from;
    }
    table[at++] = byte;
  }
  table[at++] = 0;
  return at;
}

constexpr std::array<uint8_t, TableSize()> BuildTable() {
  std::array<uint8_t, TableSize()> table{};
  size_t at = 0;
  for (const DosErrorText& entry : kDosErrorTexts) {
    table[at++] = entry.code;
    at = AppendPacked(table, at, entry.text);
  }
  table[at++] = kDosErrorTableEnd;
  AppendPacked(table, at, kDefaultDosErrorText);
  return table;
}

static_assert(EveryTextIsPackable(), "DOS error texts must be 7-bit, without NUL, and no code may be FFh");

}  // namespace dos_error_packing

inline constexpr auto DosErrorTable = dos_error_packing::BuildTable();

}  // namespace files
