// Plain console texts into cells, a few bytes at a time where the processor
// allows (vector_paths.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace screen::console_detail {

// Whether any of the `size` bytes is a control code (below 32).
bool HoldsControl(const uint8_t* text, size_t size);
// Whether the cells from `cell` on hold the `size` characters in one attribute already.
bool CellsHold(const uint8_t* cell, const uint8_t* text, size_t size, uint8_t attribute);
// The cells of `size` characters in one attribute, from `cell` on.
void PutCells(uint8_t* cell, const uint8_t* text, size_t size, uint8_t attribute);

}  // namespace screen::console_detail
