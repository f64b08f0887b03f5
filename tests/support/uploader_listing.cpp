/*
 * Makes a test listing whose lines repeat in threes, and strips the uploader lines out again to
 * give the expected result.
 */
#include "tests/support/uploader_listing.h"

#include <string_view>

namespace testsupport {

std::string UploaderListing(int lines) {
  std::string text;
  for (int line = 0; line < lines; ++line) {
    text += line % 3 == 1 ? "              Uploaded by: Caller " + std::to_string(line % 89) + "\r\n"
                          : "FILE" + std::to_string(line) + ".ZIP  12345  03-14-93  A file of the listing\r\n";
  }
  return text;
}

std::string WithoutUploaderLines(const std::string& listing) {
  std::string text;
  for (size_t start = 0; start < listing.size();) {
    // Each line, the last included, must end in CR LF; `end` lies past that pair, so kept lines
    // keep it.
    const size_t end = listing.find("\r\n", start) + 2;
    const std::string_view line(listing.data() + start, end - start);
    if (line.find("Uploaded by:") == std::string_view::npos) text += line;
    start = end;
  }
  return text;
}

}  // namespace testsupport
