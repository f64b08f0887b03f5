#include "cleanup/clean_listing.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/raised_error.h"
#include "cleanup/dry_run.h"
#include "cleanup/ending_report.h"
#include "cleanup/entry.h"
#include "cleanup/line_counter.h"
#include "cleanup/listing_report.h"
#include "cleanup/memory_reserve.h"
#include "cleanup/state.h"
#include "files/channels.h"
#include "files/copy_name.h"
#include "files/duplicate.h"
#include "files/line_batch.h"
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

// The lines taken from the backup at once (files/line_batch.h), kept ones
// already written to the listing.
files::LineBatch batch;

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

// Counts and shows lines [first, end) of the batch one by one, as a line
// loop would.
void CountEachLine(int first, int end) {
  for (int i = first; i < end; ++i) {
    CountLine(batch.Text(i), batch.lines[static_cast<size_t>(i)].holdsMarker);
    if (!batch.lines[static_cast<size_t>(i)].holdsMarker) {
      KeptCount += 1.0f;
      ShowKeptCount();
    } else {
      RemovedCount += 1.0f;
      ShowRemovedCount();
    }
  }
}

// The lines counted since the counters were last printed, and the kind of
// the last of them.
int keptUnshown = 0;
int removedUnshown = 0;
bool lastCountedKept = false;

void CountLines(int kept, int removed, bool lastKept) {
  KeptCount = CountedOneByOne(KeptCount, kept);
  RemovedCount = CountedOneByOne(RemovedCount, removed);
  // What CountLine counts for each line outside a dry run, for all at once.
  LinesRead += static_cast<uint64_t>(kept + removed);
  LinesRemoved += static_cast<uint64_t>(removed);
  keptUnshown += kept;
  removedUnshown += removed;
  if (kept + removed != 0) lastCountedKept = lastKept;
}

// The counters printed as the last line counted left them, together: the
// count of that line's kind is printed last, as a line loop prints it.
void ShowCountedLines() {
  if (keptUnshown + removedUnshown == 0) return;
  screen::HoldOutputNotes();
  if (lastCountedKept && removedUnshown != 0) ShowRemovedCount();
  if (keptUnshown != 0) ShowKeptCount();
  if (!lastCountedKept) ShowRemovedCount();
  screen::ReleaseOutputNotes();
  keptUnshown = 0;
  removedUnshown = 0;
}

// Whether the line last read is the batch's (LastLine), not yet in
// CurrentLine. Nothing looks at CurrentLine between two batches, so it is
// set only where the loop over the lines ends, normally or by a failure,
// and before a line is read on its own.
bool lastLineInBatch = false;

// CurrentLine: the line the batches took last.
void NoteLastLine() {
  if (!lastLineInBatch) return;
  lastLineInBatch = false;
  if (batch.count == 1 && batch.first == files::LineBatch::FirstText::Read) {
    // The line read whole: its text is taken over (the batch reuses the other storage).
    CurrentLine.swap(batch.firstText);
    return;
  }
  const std::string_view text = batch.LastLine();
  try {
    CurrentLine.resize(text.size());
  } catch (const std::bad_alloc&) {
    RaiseError(error_number::kOutOfStringSpace);
  }
  if (!text.empty()) std::memcpy(CurrentLine.data(), text.data(), text.size());
}

// The lines of a batch counted and shown. Where every print is read (a
// redirected transcript), each line's counts are printed. Elsewhere only
// what a refresh finds is ever seen: the counters are printed when a
// refresh is due, as the last line counted left them, and otherwise wait
// (at the latest for the listing's end, a line taken on its own or a
// failure), which costs nothing per line.
void CountBatch() {
  if (screen::PrintsAreTranscribed()) {
    CountEachLine(0, batch.count);
  } else {
    const bool lastKept = batch.count != 0 && !batch.lines[static_cast<size_t>(batch.count - 1)].holdsMarker;
    CountLines(batch.kept, batch.removed, lastKept);
    if (screen::PrintWouldBeSeen()) ShowCountedLines();
  }
  lastLineInBatch = true;
}

// A batch cut short by a failure: its lines before the failing one are
// counted and shown; a line whose write failed counts as kept, unshown, as
// in a line loop.
void CountBatchUpToFailure() {
  int end = batch.count;
  const bool writeFailed = end != 0 && !batch.lines[static_cast<size_t>(end - 1)].holdsMarker &&
                           !batch.lines[static_cast<size_t>(end - 1)].written;
  if (writeFailed) --end;
  batch.count = end;
  if (screen::PrintsAreTranscribed()) {
    CountEachLine(0, end);
  } else {
    int kept = 0;
    for (int i = 0; i < end; ++i) kept += batch.lines[static_cast<size_t>(i)].holdsMarker ? 0 : 1;
    CountLines(kept, end - kept, end != 0 && !batch.lines[static_cast<size_t>(end - 1)].holdsMarker);
    ShowCountedLines();
  }
  if (writeFailed) {
    // Read, counted and being written when the write failed.
    CountLine(batch.Text(end), false);
    KeptCount += 1.0f;
    batch.count = end + 1;
  }
  // A batch that failed at its first line leaves the line taken before.
  if (batch.count != 0) lastLineInBatch = true;
  NoteLastLine();
}

// One line read and written on its own: where the batch cannot take lines.
void CleanOneLine() {
  ShowCountedLines();
  NoteLastLine();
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
  keptUnshown = 0;
  removedUnshown = 0;
  batch.Restart();
  lastLineInBatch = false;
  // Where no print is transcribed, the counters need no line's text, and a
  // batch may go on from block to block. On a terminal it ends at a block's
  // end where a refresh is due, so a refresh shows the counts it showed with
  // one block a batch.
  const files::BatchReach reach =
      screen::PrintsAreTranscribed() ? files::BatchReach::OneBlock : files::BatchReach::ManyBlocks;
  bool (*const endBatchHere)() = screen::PrintsGoNowhere() ? nullptr : screen::PrintWouldBeSeen;
  try {
    while (!files::AtEndOfFile(kBackupChannel)) {
      try {
        files::TakeBlockLines(kBackupChannel, kListingChannel, kUploadMarker, batch, reach, endBatchHere);
      } catch (const ErrorNumber&) {
        CountBatchUpToFailure();
        throw;
      }
      if (batch.count == 0) {
        CleanOneLine();
      } else {
        CountBatch();
      }
    }
  } catch (const ErrorNumber&) {
    NoteLastLine();
    ShowCountedLines();
    throw;
  }
  NoteLastLine();  // while the backup's block still holds it
  ShowCountedLines();
  files::CloseFile(kBackupChannel);
  files::CloseFile(kListingChannel);
  ReportListingSummary();
}

}  // namespace cleanup
