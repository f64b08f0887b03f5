// What the sweep checks after a run: nothing of a listing is lost, the
// failure is reported on the screen, or the run completed as it should.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/reliability/sweep_scenarios.h"

namespace reliability {

constexpr long kStampSeconds = 1'111'111'111;
constexpr long kStampNanoseconds = 123'456'789;

// Writes the scenario's files (each with the stamp above) and links into
// the working directory.
void LayOut(const Scenario& scenario);

// For each listing, the contents it may hold before one of its passes:
// as laid out, and cleaned for a listing that is cleaned a second time.
std::map<std::string, std::vector<std::string>> FormerContents(const Scenario& scenario);

// What a check can find wrong, by kind, so the sweep's expectations name
// what a fault may leave without reading the messages.
enum class Finding {
  FormerContentLost,    // a listing's content from before the run (or its pass) is in no file
  OtherFileChanged,     // a file of the scenario that is neither listing nor backup changed
  FailureNotShown,      // neither the trap's number nor a DOS error text on the screen
  FailureShownAgain,    // more than one failure message on the screen
  // A second message, the program end's own: a listing replaced earlier in
  // the run is not confirmed on the disk (standard error says so).
  UnconfirmedRenameShownAfter,
  ListingNotCleaned,    // a run that completed left a listing not cleaned
  BackupNotTheListing,  // a run that completed left a backup that is not the listing as it was
  BackupLacksStamp,     // ... or one without the listing's stamp
  NoBye,                // a run that completed without "Bye!" on row 20
  ListingHalfCleaned,   // a listing neither as it was nor wholly cleaned
  BackupNotWhole,       // a backup neither the earlier one nor a whole former content
  TemporaryLeft,        // a hidden .dravelt- file left in the directory
  // Found by watching the run rather than by these checks:
  ChangedBeforeBackup,  // a listing changed before its backup was committed
  Escaped,              // something other than the program's exit left the run
  DescriptorsLeftOpen,  // host descriptors still open at the program end
  WrongExitStatus,      // neither 1 nor, where the fault may pass, 0
};

struct Problem {
  Finding finding;
  std::string file;        // the name it concerns, where there is one
  std::string text;        // what was found, for the message
  bool secondRun = false;  // found after the clean run that follows the faulted one
};

// Each check gives what it found wrong, nothing when all is well. They read
// the working directory and the display.

// Every listing's content before the run (or before its second pass, when
// that had begun) is whole in the listing or in its backup, and every other
// file of the scenario is as it was laid out.
std::vector<Problem> CheckNothingLost(const Scenario& scenario);
// The failure is on the screen once: the error trap's text with a number,
// or a DOS error text right after a listing's "Backing up ......" line.
std::vector<Problem> CheckFailureShown(const Scenario& scenario);
// Every listing cleaned, every backup the listing as it was (with its stamp
// too), and "Bye!" on row 20.
std::vector<Problem> CheckCompleted(const Scenario& scenario);

// Every listing holds its former content or its whole cleaned content,
// never anything in between; every backup is whole (the listing as it was
// before a pass) or absent; no temporary file of a replacement is left.
std::vector<Problem> CheckWholeOrNothing(const Scenario& scenario);
// After a clean run that followed any other: every listing cleaned, every
// backup a whole former content of its listing, and "Bye!" on row 20.
std::vector<Problem> CheckSecondRun(const Scenario& scenario);

// The display as one text of 25 rows of 80 characters, row after row.
std::string ScreenAsOneText();

}  // namespace reliability
