/*
 * Builds listing text and the scenarios that use it, each with its starting files, command line
 * and expected listings. Both listing builders join numbered lines from one generator, so equal
 * arguments give equal bytes. CleanedListing derives the expected result from those bytes alone,
 * without running the program.
 */
#include "tests/reliability/sweep_scenarios.h"

namespace reliability {
namespace {

// Indexes 2, 5, 8 and so on give uploader lines. Variants start 1000 numbers apart, so listings of
// at most 1000 lines share no file names between variants.
std::string ListingLine(int index, int variant) {
  const int number = index + variant * 1000;
  if (index % 3 == 2) return "              Uploaded by: Caller " + std::to_string(number % 97) + "\r\n";
  // The remainder is taken before 10000 is added, which keeps the size at five digits: number 1007
  // gives 37259, shown as 47259.
  return "FILE" + std::to_string(number) + ".ZIP  " + std::to_string(10000 + number * 37 % 90000) +
         "  03-14-93  A file of the listing, number " + std::to_string(number) + "\r\n";
}

Scenario SingleListing(std::string name, std::string bytes) {
  Scenario scenario;
  scenario.name = std::move(name);
  scenario.files = {{"LISTING", std::move(bytes)}};
  scenario.arguments = "LISTING";
  scenario.listings = {"LISTING"};
  return scenario;
}

}  // namespace

std::string ListingOfLines(int lines, int variant) {
  std::string text;
  for (int index = 0; index < lines; ++index) text += ListingLine(index, variant);
  return text;
}

std::string ListingOfSize(size_t bytes, int variant) {
  std::string text;
  // Whole lines are added until the size is reached, then the excess is cut, which can split a CR
  // LF pair.
  for (int index = 0; text.size() < bytes; ++index) text += ListingLine(index, variant);
  return text.substr(0, bytes);
}

std::string CleanedListing(const std::string& listing) {
  std::string kept;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\r', start);
    // A last line without its CR still counts and gains a full CR LF, so the listing "F" becomes
    // three bytes; start then passes the end and the loop stops.
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    if (line.find("Uploaded by:") == std::string::npos) kept += line + "\r\n";
    start = end + 1;
    if (start < listing.size() && listing[start] == '\n') ++start;
  }
  return kept;
}

std::vector<Scenario> SweepScenarios() {
  std::vector<Scenario> scenarios;
  scenarios.push_back(SingleListing("OneListing", ListingOfLines(24)));
  // A backup from an earlier run stands at the name: it waits aside until
  // the run meets its first change, then the new backup takes its place.
  Scenario older = SingleListing("OlderBackup", ListingOfLines(24, 10));
  older.files.push_back({"LISTING.BAK", ListingOfLines(30, 11)});
  scenarios.push_back(std::move(older));
  Scenario three;
  three.name = "ListFileOfThree";
  three.files = {{"DIR1", ListingOfLines(9, 1)},
                 {"DIR2", ListingOfLines(13, 2)},
                 {"DIR3", ListingOfLines(5, 3)},
                 {"LISTS", "DIR1, DIR2\r\n \"DIR3\"\r\n"}};
  three.arguments = "@LISTS";
  three.listings = {"DIR1", "DIR2", "DIR3"};
  scenarios.push_back(std::move(three));
  Scenario twice;
  twice.name = "ListFileNamingOneTwice";
  twice.files = {{"DIR1", ListingOfLines(12, 4)}, {"DIR2", ListingOfLines(4, 5)}, {"TWICE", "DIR1\r\nDIR2\r\nDIR1\r\n"}};
  twice.arguments = "@TWICE";
  twice.listings = {"DIR1", "DIR2", "DIR1"};
  scenarios.push_back(std::move(twice));
  // Sizes around the 512-byte block, from an empty file to a partly filled third block: 1500 is
  // two blocks and 476 bytes.
  for (const size_t bytes : {0, 1, 511, 512, 513, 1024, 1500}) {
    scenarios.push_back(SingleListing("Listing" + std::to_string(bytes) + "Bytes", ListingOfSize(bytes, 6)));
  }
  scenarios.push_back(SingleListing("ListingOf2000Lines", ListingOfLines(2000, 7)));
  // A backup name that is the listing itself: the copy must be refused
  // before anything is cut, whatever fails on the way.
  Scenario linked = SingleListing("BackupNameLinkedToListing", ListingOfLines(10, 8));
  linked.links = {{"LISTING.BAK", "LISTING"}};
  linked.completes = false;
  scenarios.push_back(std::move(linked));
  return scenarios;
}

}  // namespace reliability
