// Counts kept back from display memory until someone looks at it.
//
// The counters are printed after every line of a listing, far more often
// than the terminal is refreshed, and nearly every one is overwritten by the
// next before a refresh could show it. So a whole count printed on the
// screen is not written at once: the console notes where it goes (cell, size,
// attribute, value) and places its writer in the display's pending-writer
// slot (platform/video/video.h). The display calls that writer before anyone
// reads or changes display memory, so every refresh, direct video write and
// scroll sees the cells as if each count had been written when printed.
//
// The console's own cell writes go around that (they use the display memory
// as it stands) and so write out, first, every kept count whose cells they
// are about to change.
#pragma once

#include <cstdint>

namespace screen::console_detail {

// The cells PrintNumber(value, NoEnding) takes when it can be kept back at
// the cursor: the display keeps writes pending, the value has the short
// whole-number text, and that text fits in the room left on the row (so the
// print needs no new line and meets no control code). 0 when it cannot.
int PendingCountSize(float value);

// Notes the count (of PendingCountSize(value) == cells) at the cursor in the
// current attribute and moves the cursor past it, as the print would.
void KeepCountBack(float value, int cells);

// Before a console write of `cells` cells from byte offset `offset` of display
// memory: every kept count among them is written out.
void WriteOutCountsOver(uint32_t offset, int cells);

// Whether a kept count takes any of the `cells` cells from byte offset
// `offset`: display memory does not hold those cells as they will be.
bool CountsKeptOver(uint32_t offset, int cells);

// Every kept count is written out; none is left (the console's start).
void WriteOutAllCounts();

}  // namespace screen::console_detail
