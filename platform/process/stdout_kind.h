// Whether standard output gets the drawn screen or plain text.
#pragma once

namespace platform::process {

// TERM names a terminal that can take cursor moves and colours: set, not
// empty and not "dumb". Null: unset.
bool TermCanShowAScreen(const char* term);

// Standard output is a terminal and TERM allows drawing on it. Otherwise the
// program writes its texts as it does into a file.
bool StdoutShowsAScreen();

}  // namespace platform::process
