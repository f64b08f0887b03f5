/*
 * Gives the run's shared values their storage and their starting state, empty, zero, false or
 * Nothing, which holds until the program sets them.
 */
#include "cleanup/state.h"

namespace cleanup {

std::string CommandTail;
std::string SpelledTail;
float AtSignPosition = 0;
std::string WindowTitle;
std::string ListingName;
std::string ListFileName;
bool SeveralArguments = false;
std::vector<std::string> NameArguments;

std::string BackupName;
std::string CurrentLine;
float KeptCount = 0;
float RemovedCount = 0;
int16_t DosErrorCode = 0;

WorkKind CurrentWork = WorkKind::Nothing;
std::string_view CurrentWorkName;

}  // namespace cleanup
