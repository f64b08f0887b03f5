// What the user's terminal can show, read from the environment and the
// terminal driver.
#pragma once

#include "platform/video/terminal_render.h"

namespace platform::presenter {

// The locale's character set is UTF-8: the first of LC_ALL, LC_CTYPE, LANG
// that is set and not empty names UTF-8 or utf8 (any case). Null: unset.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// COLORTERM announces 24-bit colour ("truecolor" or "24bit"). Null: unset.
bool ColourTermIsTruecolor(const char* colorterm);

// NO_COLOR asks for no colours: set and not empty. Null: unset.
bool NoColourRequested(const char* noColor);

struct TerminalSize {
  int rows;
  int columns;
};
// The size of the terminal on `fd`; 80x25 when the driver does not say.
TerminalSize QueryTerminalSize(int fd);

// The traits of the terminal on standard output, from the process's
// environment and the terminal driver.
TerminalTraits DetectTerminal();

}  // namespace platform::presenter
