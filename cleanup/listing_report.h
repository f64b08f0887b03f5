// What a run writes on standard output about each listing besides the
// window: with -n the lines that would be removed, as grep -Hn writes its
// matches, and with -s one count line per listing.
#pragma once

#include <string_view>

namespace cleanup {

// A new listing: its exact line counts start from 0.
void StartLineCounts();
// One line read from the listing; `removed` when it holds the marker.
// In a dry run without a summary, a removed line is written as
// NAME:LINE:TEXT (NAME as the user gave it, LINE counted from 1).
void CountLine(std::string_view line, bool removed);
// After a listing has gone through: with a summary, its count line.
void ReportListingSummary();

}  // namespace cleanup
