/*
 * Combines isatty on standard output with a check of TERM, which is read only once isatty has said
 * yes.
 */
#include "platform/process/stdout_kind.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform::process {

bool TermCanShowAScreen(const char* term) {
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

bool StdoutShowsAScreen() { return ::isatty(STDOUT_FILENO) == 1 && TermCanShowAScreen(std::getenv("TERM")); }

}  // namespace platform::process
