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

// Each check gives what it found wrong, nothing when all is well. They read
// the working directory and the display.

// Every listing's content before the run (or before its second pass, when
// that had begun) is whole in the listing or in its backup, and every other
// file of the scenario is as it was laid out.
std::vector<std::string> CheckNothingLost(const Scenario& scenario);
// The failure is on the screen: the error trap's text with a number, or a
// DOS error text right after a listing's "Backing up ......" line.
std::vector<std::string> CheckFailureShown(const Scenario& scenario);
// Every listing cleaned, every backup the listing as it was (with its stamp
// unless `stampMayDiffer`), and "Bye!" on row 20.
std::vector<std::string> CheckCompleted(const Scenario& scenario, bool stampMayDiffer);

// Every listing holds its former content or its whole cleaned content,
// never anything in between; every backup is whole (the listing as it was
// before a pass) or absent; no temporary file of a replacement is left.
std::vector<std::string> CheckWholeOrNothing(const Scenario& scenario);
// After a clean run that followed any other: every listing cleaned, every
// backup a whole former content of its listing, and "Bye!" on row 20.
std::vector<std::string> CheckSecondRun(const Scenario& scenario);

// The display as one text of 25 rows of 80 characters, row after row.
std::string ScreenAsOneText();

}  // namespace reliability
