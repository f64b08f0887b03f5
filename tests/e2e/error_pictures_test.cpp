// End to end, each way a run ends on an error as the user sees it: the whole
// final picture of a real 80x25 terminal (tmux), every cell and colour, with
// the standard-error line and the shell's prompt below it; and the same run
// with standard output redirected to a file: its transcript, its
// standard-error line and its status. The expected pictures are data: one
// picture of the title screen with the window, and for each case the rows
// its ending changes.
//
// The failures are made at exact calls: by the fault program (DRAVELT_FAULTS;
// without caches every DOS request is one host call, so "read:2:...@.BAK" is
// channel 1's second 512-byte block), by the listing itself (a line too long)
// or by a list file; the interrupts by SIGINT.
//
// Every line of the listings below is 32 bytes long (but the one too long),
// so a 512-byte block holds 16 of them and the block reads and writes fall
// between lines: "read:2:...@.BAK" fails after 16 lines, and the rewrite's
// first block goes out when a 17th kept line comes.
//
// Cases marked as known to fail run and compare in full; while they still
// differ they are skipped with the differences in the reason. Set
// DRAVELT_PICTURES_STRICT=1 to have them fail instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/expected_picture.h"
#include "tests/support/program_path.h"
#include "tests/support/redirected_run.h"
#include "tests/support/redirected_transcript.h"
#include "tests/support/started_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::ExpectedPicture;
using testsupport::kDefaultColour;
using testsupport::PictureRow;
using testsupport::ReadFileBytes;
using testsupport::RedirectedTranscript;
using Ending = RedirectedTranscript::Ending;

// ---- the pictures -----------------------------------------------------------

const std::vector<testsupport::PenLetter> kLegend = {
    {'w', 15, 0},  // white on black: the title screen
    {'g', 7, 0},   // light grey on black: the error trap's message
    {'Y', 14, 1},  // yellow on blue: the window's frame and its blank interior
    {'T', 15, 1},  // white on blue: the window's title, "   Done!", the counts
    {'C', 11, 1},  // light cyan on blue: "Backing up NAME......" and a failed copy's reason
    {'G', 10, 1},  // light green on blue: "Reading line "
    {'.', kDefaultColour, kDefaultColour},  // the terminal's own: the standard-error line, the shell
    {'~', 14, 1},  // either of the two: a cell that a growing count may or may not have reached yet
    {'~', 15, 1},
};

// The title screen with the finished window, before the listing is worked on.
const ExpectedPicture kTitleAndWindow(kLegend, {
    {1, "                                                                                ",
        "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {2, "                                                                                ",
        "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {3, "                                                                                ",
        "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {4, "╔[\"Uploaded by:\" Pellacor Ver 1.0]════════════════════════════════════════════╗ ",
        "YYTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
    {5, "║                                                                             ║ ",
        "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
    {6, "║                                                                             ║ ",
        "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
    {7, "║                                                                             ║ ",
        "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
    {8, "║                                                                             ║ ",
        "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
    {9, "║                                                                             ║ ",
        "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
    {10, "║                                                                             ║ ",
         "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
    {11, "╚═════════════════════════════════════════════════════════════════════════════╝ ",
         "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
    {12, "                  Strips the uploader lines from file listings.                 ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {13, "                          (555)-010-0142 (555)010-0143                          ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {14, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {15, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {16, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {17, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {18, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {19, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {20, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {21, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {22, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {23, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {24, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    {25, "                                                                                ",
         "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
});

// Row 9 once the backup is made and the progress rows have scrolled up.
constexpr PictureRow kDone = {9, "║ Backing up DIR20......   Done!                                              ║ ",
                                 "YYCCCCCCCCCCCCCCCCCCCCCCTTTTTTTTYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"};
constexpr PictureRow kBottomBorder = {11, "╚═════════════════════════════════════════════════════════════════════════════╝ ",
                                          "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"};

// ---- the cases --------------------------------------------------------------

// How the test drives the run.
enum class Drive {
  ToItsEnd,
  SigintMidListing,       // SIGINT once the rewrite shows both counts
  SigintWaitingForAName,  // SIGINT while the list file (a FIFO) has no next name yet
};

// What the listing and its backup hold afterwards.
enum class Files {
  ListingKeptBackupWhole,  // the listing as it was, the backup a whole copy of it
  ListingKeptNoBackup,     // the listing as it was, no backup
  ListingCleaned,          // the listing without its uploader lines, the backup as the listing was
  NoListing,
};


struct ErrorPath {
  const char* name;
  std::vector<std::string> arguments = {"DIR20"};
  const char* listing = nullptr;   // DIR20 as runs of lines: Kn kept, Rn uploader lines, L one line too long
  const char* listFile = nullptr;  // LIST's bytes
  const char* faults = "";         // DRAVELT_FAULTS for the fault program; "": the shipped program
  Drive drive = Drive::ToItsEnd;
  std::vector<PictureRow> window;  // the rows 9 to 11 as the run leaves them
  const char* errorLine = "";      // the line on standard error
  int status = 1;
  // The transcript: the listing's name as shown, how many of its lines show
  // their progress (-1 all), the copy's failure text or the trap's number.
  const char* shownName = "DIR20";
  int linesShown = -1;
  const char* copyFailure = nullptr;
  int trapNumber = 0;
  Files files = Files::ListingKeptBackupWhole;
  const char* terminalKnownToFail = nullptr;
  const char* redirectedKnownToFail = nullptr;
};

void PrintTo(const ErrorPath& path, std::ostream* out) { *out << path.name; }

const ErrorPath kErrorPaths[] = {
    // ---- the trap after a kept count (1 to 4 digits): the message follows it on row 10
    {.name = "ReadRefusedAfterOneDigitKept",
     .listing = "R7 K9 K16",
     .faults = "read:2:EACCES@.BAK",
     .window = {kDone,
                {10, "║ Reading line  9 An error has occured. Error  75                             ║ ",
                     "YYGGGGGGGGGGGGGTTTggggggggggggggggggggggggggggggggggggggTYYYYYYYYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .errorLine = "dravelt: DIR20: cannot write the listing (error 75)",
     .linesShown = 16,
     .trapNumber = 75,},
    // The rewrite's first block is the second write (the backup takes one).
    {.name = "WriteRefusedAfterTwoDigitsKept",
     .listing = "R1 K16 K4",
     .faults = "write:2:EACCES",
     .window = {kDone,
                {10, "║ Reading line  16 An error has occured. Error  75                            ║ ",
                     "YYGGGGGGGGGGGGGTTTTgggggggggggggggggggggggggggggggggggggTYYYYYYYYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .errorLine = "dravelt: DIR20: cannot write the listing (error 75)",
     .linesShown = 17,
     .trapNumber = 75,},
    // EBUSY is a sharing violation: the channel raises 70.
    {.name = "SharingViolationAfterThreeDigitsKept",
     .listing = "R1 K111 K16",
     .faults = "read:8:EBUSY@.BAK",
     .window = {kDone,
                {10, "║ Reading line  111 An error has occured. Error  70                           ║ ",
                     "YYGGGGGGGGGGGGGTTTTTggggggggggggggggggggggggggggggggggggTYYYYYYYYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .errorLine = "dravelt: DIR20: the listing changed during the run (error 70)",
     .linesShown = 112,
     .trapNumber = 70,},
    // Every close fails from the first on (a disk gone bad): the rewrite's
    // first one fails, and the end's closes of what was read or given up
    // tell nothing more.
    {.name = "EveryCloseFailingAfterOneDigitKept",
     .listing = "K3 R2 K3",
     .faults = "close:1+:EIO",
     .window = {kDone,
                {10, "║ Reading line  6 An error has occured. Error  57                             ║ ",
                     "YYGGGGGGGGGGGGGTTTggggggggggggggggggggggggggggggggggggggTYYYYYYYYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .errorLine = "dravelt: DIR20: input/output error (error 57)",
     .linesShown = 8,
     .trapNumber = 57,},
    {.name = "LineTooLongAfterFourDigitsKept",
     .listing = "R1 K1000 L K3",
     .window = {kDone,
                {10, "║ Reading line  1000 An error has occured. Error  5                           ║ ",
                     "YYGGGGGGGGGGGGGTTTTTTgggggggggggggggggggggggggggggggggggTYYYYYYYYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .errorLine = "dravelt: DIR20: a line is too long (error 5)",
     .linesShown = 1001,
     .trapNumber = 5,},

    // ---- the trap after a removed count (1 to 4 digits): no room left on row 10,
    // so the message starts row 11 over the window's bottom border
    {.name = "LineTooLongAfterOneDigitRemoved",
     .listing = "K3 R2 L K3",
     .window = {kDone,
                {10, "║ Reading line  3                      Lines removed:  2                      ║ ",
                     "YYGGGGGGGGGGGGGTTTYYYYYYYYYYYYYYYYYYYYYTTTTTTTTTTTTTTTTTTYYYYYYYYYYYYYYYYYYYYYYw"},
                {11, "An error has occured. Error  5            ════════════════════════════════════╝ ",
                     "ggggggggggggggggggggggggggggggggggggggggggYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"}},
     .errorLine = "dravelt: DIR20: a line is too long (error 5)",
     .linesShown = 5,
     .trapNumber = 5,},
    {.name = "SharingViolationAfterTwoDigitsRemoved",
     .listing = "K6 R10 K16",
     .faults = "read:2:EBUSY@.BAK",
     .window = {kDone,
                {10, "║ Reading line  6                      Lines removed:  10                     ║ ",
                     "YYGGGGGGGGGGGGGTTTYYYYYYYYYYYYYYYYYYYYYTTTTTTTTTTTTTTTTTTTYYYYYYYYYYYYYYYYYYYYYw"},
                {11, "An error has occured. Error  70           ════════════════════════════════════╝ ",
                     "ggggggggggggggggggggggggggggggggggggggggggYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"}},
     .errorLine = "dravelt: DIR20: the listing changed during the run (error 70)",
     .linesShown = 16,
     .trapNumber = 70,},
    // The 16 kept lines fill the rewrite's first block, which goes out when
    // the next kept line comes after the 100 uploader lines; the backup takes
    // the first four writes. A full disk is a short write: 61, and the
    // channel is released with it.
    {.name = "DiskFullAfterThreeDigitsRemoved",
     .listing = "R1 K16 R100 K1 K5",
     .faults = "write:5:ENOSPC",
     .window = {kDone,
                {10, "║ Reading line  16                     Lines removed:  101                    ║ ",
                     "YYGGGGGGGGGGGGGTTTTYYYYYYYYYYYYYYYYYYYYTTTTTTTTTTTTTTTTTTTTYYYYYYYYYYYYYYYYYYYYw"},
                {11, "An error has occured. Error  61           ════════════════════════════════════╝ ",
                     "ggggggggggggggggggggggggggggggggggggggggggYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"}},
     .errorLine = "dravelt: DIR20: disk full (error 61)",
     .linesShown = 117,
     .trapNumber = 61},
    {.name = "ReadRefusedAfterFourDigitsRemoved",
     .listing = "K1 R1023 K16",
     .faults = "read:65:EACCES@.BAK",
     .window = {kDone,
                {10, "║ Reading line  1                      Lines removed:  1023                   ║ ",
                     "YYGGGGGGGGGGGGGTTTYYYYYYYYYYYYYYYYYYYYYTTTTTTTTTTTTTTTTTTTTTYYYYYYYYYYYYYYYYYYYw"},
                {11, "An error has occured. Error  75           ════════════════════════════════════╝ ",
                     "ggggggggggggggggggggggggggggggggggggggggggYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"}},
     .errorLine = "dravelt: DIR20: cannot write the listing (error 75)",
     .linesShown = 1024,
     .trapNumber = 75,},

    // ---- the trap before the first line: the cursor is still where the new
    // line after "   Done!" left it, at row 11 column 1
    {.name = "SharingViolationAtTheFirstRead",
     .listing = "K3 R1",
     .faults = "read:1:EBUSY@.BAK",
     .window = {kDone,
                {10, "║                                                                             ║ ",
                     "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
                {11, "An error has occured. Error  70           ════════════════════════════════════╝ ",
                     "ggggggggggggggggggggggggggggggggggggggggggYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"}},
     .errorLine = "dravelt: DIR20: the listing changed during the run (error 70)",
     .linesShown = 0,
     .trapNumber = 70,},

    // ---- a list file with blanks after its last line end: one more item is
    // read after the last listing and finds none (62)
    {.name = "InputPastTheEndOfTheListFile",
     .arguments = {"@list"},
     .listing = "R2 K5",
     .listFile = "DIR20\r\n   ",
     .window = {kDone,
                {10, "║ Reading line  5 An error has occured. Error  62                             ║ ",
                     "YYGGGGGGGGGGGGGTTTggggggggggggggggggggggggggggggggggggggTYYYYYYYYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .errorLine = "dravelt: list: input past end of file (error 62)",
     .trapNumber = 62,
     .files = Files::ListingCleaned},

    // ---- a failed duplication: its reason right after the full stops, no trap
    {.name = "CopyOfAMissingListing",
     .arguments = {"nosuch"},
     .window = {{9, "║                                                                             ║ ",
                    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
                {10, "║ Backing up NOSUCH......File not found                                       ║ ",
                     "YYCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .errorLine = "dravelt: nosuch: file not found (error 2)",
     .shownName = "NOSUCH",
     .copyFailure = "File not found",
     .files = Files::NoListing},
    {.name = "CopyOntoAFullDisk",
     .listing = "K3 R1",
     .faults = "write:1:ENOSPC",
     .window = {{9, "║                                                                             ║ ",
                    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
                {10, "║ Backing up DIR20......Insufficient disk space                               ║ ",
                     "YYCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .errorLine = "dravelt: DIR20: insufficient disk space (error 39)",
     .copyFailure = "Insufficient disk space",
     .files = Files::ListingKeptNoBackup},

    // ---- interrupts: no message, no standard-error line, status 130; the
    // counts stand where the signal found them
    // Every read of the backup waits 2 ms, so the run is still taking lines
    // when the signal comes, however quickly it takes them.
    {.name = "SigintMidListing",
     .listing = "K2 R1",
     .faults = "slowread:1:2@.BAK",
     .drive = Drive::SigintMidListing,
     .window = {kDone,
                {10, "║ Reading line  ########               Lines removed:  ########               ║ ",
                     "YYGGGGGGGGGGGGGT~~~~~~~~YYYYYYYYYYYYYYYTTTTTTTTTTTTTTTT~~~~~~~~YYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .status = 130},
    // The listing is cleaned whole before the signal comes.
    {.name = "SigintWaitingForTheNextName",
     .arguments = {"@LIST"},
     .listing = "R2 K5",
     .listFile = "DIR20\r\n",
     .drive = Drive::SigintWaitingForAName,
     .window = {kDone,
                {10, "║ Reading line  5                      Lines removed:  2                      ║ ",
                     "YYGGGGGGGGGGGGGTTTYYYYYYYYYYYYYYYYYYYYYTTTTTTTTTTTTTTTTTTYYYYYYYYYYYYYYYYYYYYYYw"},
                kBottomBorder},
     .status = 130,
     .files = Files::ListingCleaned},
};

// ---- building the listing and what the run should write ---------------------

enum class LineKind { Kept, Removed, TooLong };

// The lines of a listing written as runs ("R7 K9": 7 uploader lines, then 9
// kept ones); the interrupt's listing repeats its runs 20,000 times.
std::vector<LineKind> LinesOf(const ErrorPath& path) {
  std::vector<LineKind> pattern;
  const std::string runs = path.listing;
  for (size_t at = 0; at < runs.size();) {
    const char kind = runs[at];
    size_t end = runs.find(' ', at);
    if (end == std::string::npos) end = runs.size();
    const int count = end > at + 1 ? std::stoi(runs.substr(at + 1, end - at - 1)) : 1;
    for (int line = 0; line < count; ++line) {
      pattern.push_back(kind == 'K' ? LineKind::Kept : kind == 'R' ? LineKind::Removed : LineKind::TooLong);
    }
    at = end + 1;
  }
  if (path.drive != Drive::SigintMidListing) return pattern;
  std::vector<LineKind> lines;
  lines.reserve(pattern.size() * 20'000);
  for (int repeat = 0; repeat < 20'000; ++repeat) lines.insert(lines.end(), pattern.begin(), pattern.end());
  return lines;
}

std::string LineBytes(LineKind kind, size_t index) {
  if (kind == LineKind::TooLong) return std::string(40'000, 'X') + "\r\n";
  char line[40];
  const int number = static_cast<int>((index + 1) % 10000);
  std::snprintf(line, sizeof line,
                kind == LineKind::Kept ? "FILE%04d.ZIP  12345  Kept file\r\n" : "      Uploaded by: Caller %04d\r\n",
                number);
  return line;
}

std::string ListingBytes(const std::vector<LineKind>& lines, bool withUploaderLines = true) {
  std::string bytes;
  bytes.reserve(lines.size() * 32);
  for (size_t index = 0; index < lines.size(); ++index) {
    if (withUploaderLines || lines[index] != LineKind::Removed) bytes += LineBytes(lines[index], index);
  }
  return bytes;
}

// What standard output gets when it is a file, up to `limit` bytes.
std::string ExpectedTranscript(const ErrorPath& path, const std::vector<LineKind>& lines, size_t limit) {
  RedirectedTranscript out;
  out.Print(std::string(18, ' ')).Print("Strips the uploader lines from file listings.", Ending::NewLine);
  out.Print(std::string(26, ' ')).Print("(555)-010-0142 (555)010-0143", Ending::NewLine);
  out.Print(std::string("Backing up ") + path.shownName + "......");
  if (path.copyFailure != nullptr) return out.Print(path.copyFailure, Ending::NewLine).bytes();
  out.Print("   Done!", Ending::NewLine);
  const size_t shown = path.linesShown < 0 ? lines.size() : static_cast<size_t>(path.linesShown);
  long kept = 0;
  long removed = 0;
  for (size_t index = 0; index < shown && out.bytes().size() < limit; ++index) {
    if (lines[index] == LineKind::Removed) {
      out.Print("Lines removed: ").PrintNumber(++removed);
    } else {
      out.Print("Reading line ").PrintNumber(++kept);
    }
  }
  if (path.trapNumber != 0) out.Print("An error has occured. Error ").PrintNumber(path.trapNumber, Ending::NextZone);
  return out.bytes();
}

// The rows below the picture: the standard-error line where the prompt
// would have gone, then the shell's "AFTER"; the rest of those rows stays as
// the picture left it.
ExpectedPicture WithTheShellBelow(const ExpectedPicture& picture, const std::string& errorLine) {
  const std::string blanks(80, ' ');
  const std::string white(80, 'w');
  std::vector<std::string> texts;
  std::vector<std::string> colours;
  if (!errorLine.empty()) {
    texts.push_back(errorLine + blanks.substr(errorLine.size()));
    colours.push_back(std::string(errorLine.size(), '.') + white.substr(errorLine.size()));
  }
  texts.push_back("AFTER" + blanks.substr(5));
  colours.push_back("....." + white.substr(5));
  std::vector<PictureRow> rows;
  for (size_t index = 0; index < texts.size(); ++index) {
    rows.push_back({14 + static_cast<int>(index), texts[index], colours[index]});
  }
  return picture.With(rows).WithCursorAt(14 + static_cast<int>(texts.size()) - 1, 6);
}

// Bytes made readable on one line: CR and LF shown as \r and \n.
std::string Shown(std::string_view bytes) {
  std::string shown;
  for (const char byte : bytes) {
    shown += byte == '\r' ? std::string("\\r") : byte == '\n' ? std::string("\\n") : std::string(1, byte);
  }
  return shown;
}

// "" when `captured` is `expected`; otherwise where they part, with some of
// what comes before and after in each.
std::string TextDifference(const char* what, const std::string& expected, const std::string& captured) {
  if (expected == captured) return "";
  size_t at = 0;
  while (at < expected.size() && at < captured.size() && expected[at] == captured[at]) ++at;
  const size_t from = at > 120 ? at - 120 : 0;
  return std::string(what) + " differs from byte " + std::to_string(at) + " on (" + std::to_string(expected.size()) +
         " bytes expected, " + std::to_string(captured.size()) + " captured):\n  expected |" +
         Shown(std::string_view(expected).substr(from, at - from + 120)) + "|\n  captured |" +
         Shown(std::string_view(captured).substr(from, at - from + 120)) + "|\n";
}

// ---- running the cases ------------------------------------------------------

class ErrorPictures : public ::testing::TestWithParam<ErrorPath> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testsupport::ProgramPath().empty()) << "DRAVELT_BINARY is not set";
    const ErrorPath& path = GetParam();
    if (path.listing != nullptr) {
      lines_ = LinesOf(path);
      listing_ = ListingBytes(lines_);
      testsupport::WriteFileBytes(directory_.File("DIR20"), listing_);
    }
    if (path.listFile != nullptr) {
      if (path.drive == Drive::SigintWaitingForAName) {
        // The names come through a FIFO held open here, so the run waits
        // for the next one after the last.
        ASSERT_EQ(::mkfifo(directory_.File("LIST").c_str(), 0644), 0);
        fifo_ = ::open(directory_.File("LIST").c_str(), O_RDWR);
        ASSERT_GE(fifo_, 0);
        const std::string names = path.listFile;
        ASSERT_EQ(::write(fifo_, names.data(), names.size()), static_cast<ssize_t>(names.size()));
      } else {
        testsupport::WriteFileBytes(directory_.File("LIST"), path.listFile);
      }
    }
  }
  void TearDown() override {
    if (fifo_ >= 0) ::close(fifo_);
  }

  std::string Program() const {
    return *GetParam().faults != '\0' ? std::string(DRAVELT_FAULTS_BINARY) : testsupport::ProgramPath();
  }
  std::vector<std::string> Environment() const {
    const char* faults = GetParam().faults;
    if (*faults == '\0') return {};
    return {std::string("DRAVELT_FAULTS=") + faults};
  }

  // Waits until the moment the case sends its signal; false on timeout.
  // `onScreen` polls the terminal where there is one.
  bool WaitForTheMoment(const std::function<bool()>& onScreen) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    const std::string cleaned = ListingBytes(lines_, false);
    while (Clock::now() < deadline) {
      if (GetParam().drive == Drive::SigintMidListing) {
        if (onScreen ? onScreen() : testsupport::FileExists(directory_.File("DIR20.BAK"))) return true;
      } else if (testsupport::FileExists(directory_.File("DIR20.BAK")) &&
                 ReadFileBytes(directory_.File("DIR20")) == cleaned) {
        // The listing is done: give the run time to reach its wait for the next name.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  void ExpectFiles() {
    SCOPED_TRACE("the files afterwards");
    const std::string listing = directory_.File("DIR20");
    const std::string backup = directory_.File("DIR20.BAK");
    switch (GetParam().files) {
      case Files::ListingKeptBackupWhole:
        EXPECT_TRUE(ReadFileBytes(listing) == listing_) << "the listing was changed";
        EXPECT_TRUE(ReadFileBytes(backup) == listing_) << "the backup is not whole";
        break;
      case Files::ListingKeptNoBackup:
        EXPECT_TRUE(ReadFileBytes(listing) == listing_) << "the listing was changed";
        EXPECT_FALSE(testsupport::FileExists(backup));
        break;
      case Files::ListingCleaned:
        EXPECT_EQ(ReadFileBytes(listing), ListingBytes(lines_, false));
        EXPECT_EQ(ReadFileBytes(backup), listing_);
        break;
      case Files::NoListing:
        EXPECT_FALSE(testsupport::FileExists(listing));
        EXPECT_FALSE(testsupport::FileExists(directory_.File("NOSUCH.BAK")));
        EXPECT_FALSE(testsupport::FileExists(directory_.File("nosuch.BAK")));
        break;
    }
    EXPECT_TRUE(testsupport::TemporaryFilesIn(directory_.path()).empty());
  }

  // Fails with `differences`, or skips while the case is known to fail.
  void Report(const std::string& differences, const char* knownToFail) const {
    const char* strict = std::getenv("DRAVELT_PICTURES_STRICT");
    const bool marksHold = strict == nullptr || std::string(strict) != "1";
    if (differences.empty()) {
      if (knownToFail != nullptr) std::printf("note: %s matches now; the mark \"known to fail\" can go\n", GetParam().name);
      return;
    }
    if (knownToFail != nullptr && marksHold) GTEST_SKIP() << knownToFail << "\n" << differences;
    ADD_FAILURE() << differences;
  }

  testsupport::TempDir directory_;
  std::vector<LineKind> lines_;
  std::string listing_;
  int fifo_ = -1;
};

TEST_P(ErrorPictures, InTheTerminal) {
  SKIP_WITHOUT_TMUX();
  const ErrorPath& path = GetParam();
  std::vector<std::string> argv;
  if (*path.faults != '\0') argv = {"env", Environment().front()};
  argv.push_back(Program());
  argv.insert(argv.end(), path.arguments.begin(), path.arguments.end());
  testsupport::TmuxSession session(argv, directory_.path(), {25, 80, true, false, "AFTER"});
  ASSERT_TRUE(session.started());
  if (path.drive != Drive::ToItsEnd) {
    const int pid = session.ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForTheMoment([&] { return session.Capture().Text().find("Lines removed") != std::string::npos; }))
        << session.Capture().Text();
    ::kill(pid, SIGINT);
  }
  const std::optional<int> status = session.WaitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << session.Capture().Text();
  const testsupport::TerminalScreen screen = session.Capture();

  std::string differences;
  if (*status != path.status) {
    differences += "status " + std::to_string(*status) + ", expected " + std::to_string(path.status) + "\n";
  }
  differences += WithTheShellBelow(kTitleAndWindow.With(path.window), path.errorLine).DifferencesFrom(screen);
  ExpectFiles();
  Report(differences, path.terminalKnownToFail);
}

TEST_P(ErrorPictures, WithOutputRedirected) {
  const ErrorPath& path = GetParam();
  testsupport::FinishedRun run;
  if (path.drive == Drive::ToItsEnd) {
    run = testsupport::RunRedirected(Program(), directory_.path(), path.arguments, Environment());
  } else {
    testsupport::StartedRun started(Program(), directory_.path(), path.arguments, Environment());
    ASSERT_GT(started.pid(), 0);
    ASSERT_TRUE(WaitForTheMoment(nullptr));
    ::kill(started.pid(), SIGINT);
    run = started.Wait();
  }

  std::string differences;
  if (run.status != path.status) {
    differences += "status " + std::to_string(run.status) + ", expected " + std::to_string(path.status) + "\n";
  }
  const std::string expectedErrors = *path.errorLine != '\0' ? std::string(path.errorLine) + "\n" : "";
  differences += TextDifference("standard error", expectedErrors, run.errors);
  if (path.drive == Drive::ToItsEnd) {
    differences += TextDifference("standard output", ExpectedTranscript(path, lines_, std::string::npos), run.output);
  } else {
    // What a signal leaves of the buffered transcript is not laid down; what
    // there is must be how the transcript begins.
    const std::string expected = ExpectedTranscript(path, lines_, run.output.size());
    differences += TextDifference("standard output (how the transcript begins)",
                                  expected.substr(0, run.output.size()), run.output);
  }
  ExpectFiles();
  Report(differences, path.redirectedKnownToFail);
}

INSTANTIATE_TEST_SUITE_P(Endings, ErrorPictures, ::testing::ValuesIn(kErrorPaths),
                         [](const ::testing::TestParamInfo<ErrorPath>& run) { return run.param.name; });

}  // namespace
