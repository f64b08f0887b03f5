/*
 * Lays a scenario out in the working directory and, after a run, judges what the run left there
 * and on the screen. LayOut comes before the run; the checks come after it and read the files, the
 * display and, in one case, standard error as they stand at that moment. What a file should hold
 * is worked out afresh from the scenario and CleanedListing, so no check depends on another having
 * gone first.
 */
#include "tests/reliability/sweep_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "files/duplicate.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"
#include "tests/support/temp_dir.h"

namespace reliability {
namespace {

// Matched byte for byte against the screen, spelling and final blank included. The number's own
// sign place follows that blank, so a trap with error 53 shows two blanks before the 53.
constexpr char kTrapText[] = "An error has occured. Error ";
// The line of the program end's own failure to confirm an earlier listing's rename (no name is under way then).
constexpr char kUnconfirmedAtTheEnd[] = "dravelt: the listing was replaced but is not confirmed on disk";

std::string BackupOf(const std::string& listing) { return listing + ".BAK"; }

int Passes(const Scenario& scenario, const std::string& listing) {
  return static_cast<int>(std::count(scenario.listings.begin(), scenario.listings.end(), listing));
}

// Keeps the order of first appearance: A, B, A gives A, B. The checks walk this list so that a
// listing named twice is not reported, or its screen lines counted, twice.
std::vector<std::string> UniqueListings(const Scenario& scenario) {
  std::vector<std::string> unique;
  for (const std::string& listing : scenario.listings) {
    if (std::find(unique.begin(), unique.end(), listing) == unique.end()) unique.push_back(listing);
  }
  return unique;
}

// The reference points into `scenario` and is good only while that lives. A listing with no file
// laid out is a mistake in the scenario itself, so it throws instead of becoming a finding.
const std::string& LaidOut(const Scenario& scenario, const std::string& name) {
  for (const auto& [file, bytes] : scenario.files) {
    if (file == name) return bytes;
  }
  throw std::logic_error("no file " + name + " in scenario " + scenario.name);
}

// The backup of an earlier run laid out beside `listing`, or "(missing)".
std::string LaidOutBackup(const Scenario& scenario, const std::string& listing) {
  for (const auto& [file, bytes] : scenario.files) {
    if (file == BackupOf(listing)) return bytes;
  }
  return "(missing)";
}

bool IsBackupOfAListing(const Scenario& scenario, const std::string& name) {
  return std::any_of(scenario.listings.begin(), scenario.listings.end(),
                     [&](const std::string& listing) { return BackupOf(listing) == name; });
}

std::string BackingUpLine(const std::string& listing) { return "Backing up " + listing + "......"; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// An absent file reads as the same "(missing)" that LaidOutBackup gives, so the two compare equal
// when there was no backup before or after the run.
std::string Contents(const std::string& name) {
  return testsupport::FileExists(name) ? testsupport::ReadFileBytes(name) : std::string("(missing)");
}

// For the messages only. An absent file counts as the 9 bytes of "(missing)", not as 0.
std::string Sizes(const std::string& listing) {
  return " (listing " + std::to_string(Contents(listing).size()) + " bytes, backup " +
         std::to_string(Contents(BackupOf(listing)).size()) + " bytes)";
}

// The DOS error text that stands at `at` in the screen text, if any.
bool DosErrorTextAt(const std::string& screen, size_t at) {
  for (int code = 1; code <= 255; ++code) {
    const std::string& message = files::DosErrorMessage(static_cast<int16_t>(code));
    // Codes without a text must be skipped: an empty message would compare equal at any place and
    // make every backup line look like a failure.
    if (!message.empty() && screen.compare(at, message.size(), message) == 0) return true;
  }
  return false;
}

// A number as the console prints it (a sign place, the digits) 1-255.
bool ErrorNumberAt(const std::string& screen, size_t at) {
  if (at >= screen.size() || (screen[at] != ' ' && screen[at] != '-')) return false;
  int number = 0;
  size_t digits = 0;
  for (size_t i = at + 1; i < screen.size() && screen[i] >= '0' && screen[i] <= '9'; ++i, ++digits) {
    number = number * 10 + (screen[i] - '0');
  }
  // " 53" passes; " 0" and " 300" fall outside the range, and a blank with no digit after it fails
  // on the digit count.
  return screen[at] == ' ' && digits > 0 && digits <= 3 && number >= 1 && number <= 255;
}

}  // namespace

void LayOut(const Scenario& scenario) {
  const struct timespec stamp[2] = {{kStampSeconds, kStampNanoseconds}, {kStampSeconds, kStampNanoseconds}};
  // Each file is stamped after it is written, as writing would move its modification time.
  // CheckCompleted later looks for this stamp on the backups.
  for (const auto& [name, bytes] : scenario.files) {
    testsupport::WriteFileBytes(name, bytes);
    if (::utimensat(AT_FDCWD, name.c_str(), stamp, 0) != 0) throw std::runtime_error("cannot stamp " + name);
  }
  // Links come last because a hard link needs its target to exist.
  for (const auto& [name, target] : scenario.links) {
    if (::link(target.c_str(), name.c_str()) != 0) throw std::runtime_error("cannot link " + name);
  }
}

std::map<std::string, std::vector<std::string>> FormerContents(const Scenario& scenario) {
  std::map<std::string, std::vector<std::string>> former;
  for (const std::string& listing : UniqueListings(scenario)) {
    const std::string& original = LaidOut(scenario, listing);
    former[listing] = {original};
    // Index 1 serves any later pass as well, since cleaning a cleaned listing changes nothing.
    if (Passes(scenario, listing) > 1) former[listing].push_back(CleanedListing(original));
  }
  return former;
}

// Rows are joined with nothing between them, so a message that wraps from one row to the next is
// still found by a plain search.
std::string ScreenAsOneText() {
  std::string text;
  for (int row = 1; row <= 25; ++row) text += testsupport::RowText(row);
  return text;
}

std::vector<Problem> CheckNothingLost(const Scenario& scenario) {
  std::vector<Problem> found;
  const std::string screen = ScreenAsOneText();
  const std::vector<std::string> unique = UniqueListings(scenario);
  for (const std::string& listing : unique) {
    const std::string& original = LaidOut(scenario, listing);
    const std::string inListing = Contents(listing);
    const std::string inBackup = Contents(BackupOf(listing));
    if (inListing == original || inBackup == original) continue;
    // Once a second pass has begun, the content before it is the cleaned one.
    const std::string cleaned = CleanedListing(original);
    // A second "Backing up" line for the listing is the sign that its second pass began; without
    // it, finding only the cleaned content still counts as a loss.
    const bool secondPassBegun = Passes(scenario, listing) > 1 && Occurrences(screen, BackingUpLine(listing)) > 1;
    if (secondPassBegun && (inListing == cleaned || inBackup == cleaned)) continue;
    found.push_back({Finding::FormerContentLost, listing, "the former content of " + listing + " is lost" + Sizes(listing)});
  }
  for (const auto& [name, bytes] : scenario.files) {
    // A deleted file reads as "(missing)" and so is reported as changed.
    if (std::find(unique.begin(), unique.end(), name) == unique.end() && !IsBackupOfAListing(scenario, name) &&
        Contents(name) != bytes) {
      found.push_back({Finding::OtherFileChanged, name, name + " was changed"});
    }
  }
  return found;
}

// Counts both kinds of message into one total and gives at most one problem for it: 0 is not
// shown, 1 is right, more is a repeat unless the case of exactly two below applies.
std::vector<Problem> CheckFailureShown(const Scenario& scenario) {
  const std::string screen = ScreenAsOneText();
  int shown = 0;
  for (size_t at = screen.find(kTrapText); at != std::string::npos; at = screen.find(kTrapText, at + 1)) {
    // sizeof counts the closing NUL, so one is taken off to land on the character right after the
    // trap text. The text without a valid number is not counted.
    if (ErrorNumberAt(screen, at + sizeof kTrapText - 1)) ++shown;
  }
  for (const std::string& listing : UniqueListings(scenario)) {
    const std::string line = BackingUpLine(listing);
    for (size_t at = screen.find(line); at != std::string::npos; at = screen.find(line, at + 1)) {
      if (DosErrorTextAt(screen, at + line.size())) ++shown;
    }
  }
  if (shown == 0) {
    return {{Finding::FailureNotShown, "",
             "the screen shows neither the trap's number nor a DOS error text:\n" + testsupport::ScreenText()}};
  }
  // This must be tested before the general case below, which would take the same two messages for
  // a repeat. A third message is not excused by what standard error says.
  if (shown == 2 && testsupport::StderrText().find(kUnconfirmedAtTheEnd) != std::string::npos) {
    return {{Finding::UnconfirmedRenameShownAfter, "",
             "after the failure, the program end says an earlier listing's rename is not confirmed:\n" +
                 testsupport::ScreenText()}};
  }
  // The run ends at its first failure: one message, whatever the program end meets after it.
  if (shown > 1) {
    return {{Finding::FailureShownAgain, "",
             "the screen shows " + std::to_string(shown) + " failure messages:\n" + testsupport::ScreenText()}};
  }
  return {};
}

std::vector<Problem> CheckCompleted(const Scenario& scenario) {
  std::vector<Problem> found;
  for (const std::string& listing : UniqueListings(scenario)) {
    const std::string& original = LaidOut(scenario, listing);
    const std::string cleaned = CleanedListing(original);
    if (Contents(listing) != cleaned) {
      found.push_back({Finding::ListingNotCleaned, listing, listing + " is not cleaned" + Sizes(listing)});
    }
    // A second pass removes nothing, so it changes nothing: the backup
    // stays the listing as it was before the run.
    if (Contents(BackupOf(listing)) != original) {
      found.push_back({Finding::BackupNotTheListing, BackupOf(listing),
                       BackupOf(listing) + " is not the listing as it was" + Sizes(listing)});
    }
    struct stat info {};
    // The nanoseconds count too, so a stamp cut to whole seconds is a finding. Where stat fails,
    // `info` is not read, and an absent backup gives this finding besides the one above.
    if (::stat(BackupOf(listing).c_str(), &info) != 0 || info.st_mtim.tv_sec != kStampSeconds ||
        info.st_mtim.tv_nsec != kStampNanoseconds) {
      found.push_back({Finding::BackupLacksStamp, BackupOf(listing), BackupOf(listing) + " lacks the listing's stamp"});
    }
  }
  if (testsupport::RowText(20, 1, 4) != "Bye!") {
    found.push_back({Finding::NoBye, "", "no \"Bye!\" on row 20:\n" + testsupport::ScreenText()});
  }
  return found;
}

std::vector<Problem> CheckWholeOrNothing(const Scenario& scenario) {
  std::vector<Problem> found;
  for (const std::string& listing : UniqueListings(scenario)) {
    const std::string& original = LaidOut(scenario, listing);
    const std::string cleaned = CleanedListing(original);
    const std::string inListing = Contents(listing);
    if (inListing != original && inListing != cleaned) {
      found.push_back({Finding::ListingHalfCleaned, listing,
                       listing + " is neither as it was nor wholly cleaned" + Sizes(listing)});
    }
    const std::string inBackup = Contents(BackupOf(listing));
    // The cleaned content is accepted in the backup only where a second pass could have found the
    // listing already cleaned.
    const bool twice = Passes(scenario, listing) > 1;
    // Missing, or the earlier backup, where the run ended before its first change.
    if (inBackup != LaidOutBackup(scenario, listing) && inBackup != original && !(twice && inBackup == cleaned)) {
      found.push_back({Finding::BackupNotWhole, BackupOf(listing), BackupOf(listing) + " is not whole" + Sizes(listing)});
    }
  }
  // Each leftover is a problem of its own, carrying its name, so that Accepted can excuse one file
  // and not the others.
  for (const std::string& left : testsupport::TemporaryFilesIn(".")) {
    found.push_back({Finding::TemporaryLeft, left, "temporary file left: " + left});
  }
  return found;
}

// Compares with the scenario as laid out, not with what the first run left, so it needs the same
// directory and the second run's display. Stamps are not compared here.
std::vector<Problem> CheckSecondRun(const Scenario& scenario) {
  std::vector<Problem> found;
  // Sets the secondRun mark, which Accepted reads because some outcomes are tolerated after only
  // one of the two runs.
  const auto secondRun = [&found](Finding finding, const std::string& file, const std::string& text) {
    found.push_back({finding, file, "second run: " + text, true});
  };
  for (const std::string& listing : UniqueListings(scenario)) {
    const std::string& original = LaidOut(scenario, listing);
    const std::string cleaned = CleanedListing(original);
    if (Contents(listing) != cleaned) secondRun(Finding::ListingNotCleaned, listing, listing + " is not cleaned" + Sizes(listing));
    // Whatever the first run did, the backup ends as the listing before it:
    // a second run either cleans the listing or, finding it clean, changes nothing.
    if (Contents(BackupOf(listing)) != original) {
      secondRun(Finding::BackupNotTheListing, BackupOf(listing),
                BackupOf(listing) + " is not the listing before the first run" + Sizes(listing));
    }
  }
  for (const std::string& left : testsupport::TemporaryFilesIn(".")) {
    secondRun(Finding::TemporaryLeft, left, "temporary file left: " + left);
  }
  if (testsupport::RowText(20, 1, 4) != "Bye!") {
    secondRun(Finding::NoBye, "", "no \"Bye!\" on row 20:\n" + testsupport::ScreenText());
  }
  return found;
}

}  // namespace reliability
