// The program-wide state of the cleanup run: one instance of each value,
// living for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cleanup {

extern std::string CommandTail;     // normalised command line after the program's name
extern std::string SpelledTail;     // the same text as the user spelled it (not upper-cased)
extern float AtSignPosition;        // 1-based position of the first "@", 0 when none
extern std::string WindowTitle;     // the progress window's title
extern std::string ListingName;     // the listing to clean next
extern std::string ShownListingName;  // that listing's name as the window shows it
extern std::string TypedTail;       // the one name as typed, before normalising
extern std::string ListFileName;    // the list file, in list-file mode
extern bool SeveralArguments;                    // two or more arguments were given
extern std::vector<std::string> NameArguments;  // then: the names to clean in order ("@NAME": a list file)
extern bool NameOfSeveralUnderWay;  // one of them is worked on: a failure ends that name only

// How each listing is treated: a dry run changes nothing and lists the
// lines it would remove; a summary gives one count line per listing.
extern bool DryRun;
extern bool Summary;

extern std::string BackupName;      // ListingName with ".BAK" appended
extern std::string CurrentLine;     // the line last read from the backup
extern float KeptCount;             // lines of this listing written back so far
extern float RemovedCount;          // lines of this listing left out so far
extern int16_t DosErrorCode;        // result of the backup copy, 0 on success
// Exact counts of this listing's lines for the run's report (the counts
// above are shown in the window and stop counting exactly past 2^24).
extern uint64_t LinesRead;
extern uint64_t LinesRemoved;

// What the run is working on, for the line a failure leaves on standard
// error: the file and its name as the user spelled it (a view of one of the
// names above, noted again whenever that name changes).
enum class WorkKind { Nothing, ListFile, Listing };
extern WorkKind CurrentWork;
extern std::string_view CurrentWorkName;

inline constexpr char kUploadMarker[] = "Uploaded by:";

// Exit statuses: the run completed, it ended on an error, or the usage text
// was shown (also for an unknown option).
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace cleanup
