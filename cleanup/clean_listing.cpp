#include "cleanup/clean_listing.h"

#include <string>

#include "cleanup/dry_run.h"
#include "cleanup/ending_report.h"
#include "cleanup/entry.h"
#include "cleanup/listing_report.h"
#include "cleanup/memory_reserve.h"
#include "cleanup/state.h"
#include "files/channels.h"
#include "files/copy_name.h"
#include "files/duplicate.h"
#include "files/name_resolution.h"
#include "platform/video/video.h"
#include "screen/console.h"
#include "screen/direct_video.h"

namespace cleanup {
namespace {

constexpr int16_t kBackupChannel = 1;
constexpr int16_t kListingChannel = 2;
// The duplicator's answer when memory ran out.
constexpr int16_t kInsufficientMemory = 8;

// Lines are read into a text that keeps its storage; CurrentLine takes it
// only once the line is whole, so a failed read leaves CurrentLine as it was.
std::string lineBeingRead;

void ReadNextLine() {
  files::ReadLineInto(kBackupChannel, lineBeingRead);
  CurrentLine.swap(lineBeingRead);
}

bool HoldsUploadMarker(const std::string& line) { return line.find(kUploadMarker) != std::string::npos; }

void ShowKeptCount() {
  screen::MoveCursor(10, 3);
  screen::SetColor(10, 1);
  screen::PrintText("Reading line ", PrintEnding::NoEnding);
  screen::SetColor(15, 1);
  screen::PrintNumber(KeptCount, PrintEnding::NoEnding);
}

void ShowRemovedCount() {
  screen::MoveCursor(10, 40);
  screen::PrintText("Lines removed: ", PrintEnding::NoEnding);
  screen::PrintNumber(RemovedCount, PrintEnding::NoEnding);
}

// Copies the listing to its backup (a dry run only checks that it could);
// on failure shows the reason after the "Backing up" line and ends the work.
void BackUpListing() {
  screen::SetColor(11, 1);
  screen::MoveCursor(10, 3);
  screen::PrintText("Backing up " + ShownListingName + "......", PrintEnding::NoEnding);
  // A name no channel could open later is refused before a backup is made
  // that nothing would clean.
  files::CheckNameCharacters(ListingName);
  // Copying a large listing takes a while: let the terminal show this line now.
  platform::video::Refresh();
  DosErrorCode = DryRun ? files::CheckDuplication(ListingName, BackupName) : files::DuplicateFile(ListingName, BackupName);
  if (DosErrorCode != 0) {
    if (DosErrorCode == kInsufficientMemory) ReleaseMemoryForTheEnd();
    const std::string message = files::DosErrorMessage(DosErrorCode);
    ReportDuplicationFailure(DosErrorCode, message);
    screen::PrintText(message, PrintEnding::NewLine);
    EndAfterFailure();
  }
  screen::SetColor(15, 1);
  screen::PrintText("   Done!", PrintEnding::NewLine);
  // Move the finished line up so row 10 is free for the counters.
  screen::ScrollRegionUp(5, 3, 10, 77, 1);
}

}  // namespace

void CleanListing() {
  // The backup's name takes the listing's spelling on the host, so the
  // channel opens the file the duplication made.
  BackupName = files::CopyNameSpelledLikeSource(ListingName, ListingName + ".BAK");
  BackUpListing();
  if (DryRun) {
    ReadListingWithoutChange();
    return;
  }

  // The backup is complete and on disk before the listing is opened for output.
  files::OpenForInput(BackupName, kBackupChannel, true);
  files::OpenForOutput(ListingName, kListingChannel, true);
  KeptCount = 0;
  RemovedCount = 0;
  StartLineCounts();
  while (!files::AtEndOfFile(kBackupChannel)) {
    ReadNextLine();
    const bool removed = HoldsUploadMarker(CurrentLine);
    CountLine(CurrentLine, removed);
    if (!removed) {
      KeptCount += 1.0f;
      files::WriteLine(kListingChannel, CurrentLine);
      ShowKeptCount();
    } else {
      RemovedCount += 1.0f;
      ShowRemovedCount();
    }
  }
  files::CloseFile(kBackupChannel);
  files::CloseFile(kListingChannel);
  ReportListingSummary();
}

}  // namespace cleanup
