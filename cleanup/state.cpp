/*
 * Gives the run's shared values their single storage and their state before the command line is
 * read: no names, zero counts and modes off. CurrentWorkName only views a string, so that string
 * must outlive its use.
 */
#include "cleanup/state.h"

namespace cleanup {

std::string CommandTail;
std::string SpelledTail;
float AtSignPosition = 0;
std::string WindowTitle;
std::string ListingName;
std::string ShownListingName;
std::string TypedTail;
std::string ListFileName;
bool SeveralArguments = false;
std::vector<std::string> NameArguments;
bool NameOfSeveralUnderWay = false;
bool DryRun = false;
bool Summary = false;

std::string BackupName;
std::string CurrentLine;
float KeptCount = 0;
float RemovedCount = 0;
int16_t DosErrorCode = 0;
uint64_t LinesRead = 0;
uint64_t LinesRemoved = 0;

WorkKind CurrentWork = WorkKind::Nothing;
std::string_view CurrentWorkName;

}  // namespace cleanup
