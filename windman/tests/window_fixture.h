// Shared set-up for the window tests: a fresh display, no real sleeping, a
// fresh console, and small helpers to read the display back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/video.h"
#include "screen/console.h"
#include "windman/windman.h"
#include "tests/support/scoped_host.h"

namespace windowtest {

namespace video = platform::video;

inline std::string Repeat(unsigned char code, int count) {
  return std::string(static_cast<size_t>(count), static_cast<char>(code));
}

inline std::vector<uint8_t> MemorySnapshot() { return {video::Memory(), video::Memory() + video::kMemoryBytes}; }

// Page 0 cells (1-based) whose character or attribute differs from the
// snapshot; any other changed byte of display memory is reported as row 0.
struct Cell {
  int row;
  int column;
  bool operator==(const Cell&) const = default;
  bool operator<(const Cell& other) const {
    return row != other.row ? row < other.row : column < other.column;
  }
};

inline std::vector<Cell> ChangedCells(const std::vector<uint8_t>& before, int page = 0) {
  std::vector<Cell> changed;
  const uint32_t pageStart = video::kColourOffset + static_cast<uint32_t>(page) * video::kColourPageBytes;
  for (uint32_t offset = 0; offset < video::kMemoryBytes; offset += 2) {
    if (video::Memory()[offset] == before[offset] && video::Memory()[offset + 1] == before[offset + 1]) continue;
    const int64_t cellIndex = (static_cast<int64_t>(offset) - pageStart) / 2;
    if (offset < pageStart || cellIndex >= 80 * 25) {
      changed.push_back({0, static_cast<int>(offset)});
    } else {
      changed.push_back({static_cast<int>(cellIndex / 80) + 1, static_cast<int>(cellIndex % 80) + 1});
    }
  }
  return changed;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen::OpenConsole();
  }
};

}  // namespace windowtest
