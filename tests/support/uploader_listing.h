// A large file listing for end-to-end runs: CR LF lines, every third one an
// uploader line, and what the program makes of it.
#pragma once

#include <string>

namespace testsupport {

// `lines` lines; line n is "FILEn.ZIP ..." or, for n % 3 == 1, an uploader line.
std::string UploaderListing(int lines);
// The listing without its uploader lines.
std::string WithoutUploaderLines(const std::string& listing);

}  // namespace testsupport
