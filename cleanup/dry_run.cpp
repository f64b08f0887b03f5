#include "cleanup/dry_run.h"

#include <string>

#include "cleanup/listing_report.h"
#include "cleanup/state.h"
#include "files/channels.h"

namespace cleanup {
namespace {

// The channels a real run reads the backup on and writes the listing on.
constexpr int16_t kReadChannel = 1;
constexpr int16_t kRewriteChannel = 2;

}  // namespace

void ReadListingWithoutChange() {
  // A listing the rewrite would be refused for is refused here.
  files::CheckOpenForOutput(ListingName, kRewriteChannel, true);
  // The same reads as a real run's, so the lines split and fail alike.
  files::OpenForInput(ListingName, kReadChannel, true);
  StartLineCounts();
  static std::string line;
  while (!files::AtEndOfFile(kReadChannel)) {
    files::ReadLineInto(kReadChannel, line);
    CountLine(line, line.find(kUploadMarker) != std::string::npos);
  }
  files::CloseFile(kReadChannel);
  ReportListingSummary();
}

}  // namespace cleanup
