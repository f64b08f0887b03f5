#include "cleanup/state.h"

namespace cleanup {

std::string CommandTail;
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

}  // namespace cleanup
