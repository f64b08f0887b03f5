// The runs the fault sweep goes over: the files each run starts from, its
// command line, and the listings it cleans.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace reliability {

struct Scenario {
  std::string name;                                        // for test names: letters, digits, _
  std::vector<std::pair<std::string, std::string>> files;  // name and bytes, written before the run
  std::string arguments;                                   // the command line
  std::vector<std::string> listings;                       // the listings it cleans, in order
  std::vector<std::pair<std::string, std::string>> links;  // hard links (name, existing file) made before the run
  bool completes = true;                                   // does the run complete when nothing fails?
};

std::vector<Scenario> SweepScenarios();

// Test output names a scenario by its name.
inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Listing text: CR LF lines of a file listing, every third one an uploader
// line, cut to exactly `bytes` bytes (the last line may lose its end), or
// `lines` whole lines. Listings of another `variant` name other files.
std::string ListingOfSize(size_t bytes, int variant = 0);
std::string ListingOfLines(int lines, int variant = 0);

// What the program makes of a listing of CR LF lines (as the two above
// give): every line without "Uploaded by:", each ended with CR LF.
std::string CleanedListing(const std::string& listing);

}  // namespace reliability
