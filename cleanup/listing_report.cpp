#include "cleanup/listing_report.h"

#include <string>

#include "cleanup/state.h"
#include "platform/process/process.h"

namespace cleanup {
namespace {

// The report's lines end as grep's do, with a line feed alone.
constexpr char kLineEnd = '\n';

// One text keeps its storage from report line to report line.
std::string& ReportLine() {
  static std::string line;
  line.clear();
  return line;
}

}  // namespace

void StartLineCounts() {
  LinesRead = 0;
  LinesRemoved = 0;
}

void CountLine(std::string_view line, bool removed) {
  ++LinesRead;
  if (!removed) return;
  ++LinesRemoved;
  if (!DryRun || Summary) return;
  std::string& report = ReportLine();
  report.append(CurrentWorkName).append(":").append(std::to_string(LinesRead)).append(":").append(line);
  report += kLineEnd;
  platform::process::WriteReport(report);
}

void ReportListingSummary() {
  if (!Summary) return;
  std::string& report = ReportLine();
  report.append(CurrentWorkName).append(": ").append(std::to_string(LinesRemoved));
  report.append(" of ").append(std::to_string(LinesRead));
  report.append(DryRun ? " lines would be removed" : " lines removed");
  report += kLineEnd;
  platform::process::WriteReport(report);
}

}  // namespace cleanup
