/*
 * Works out what the terminal can show from environment strings and the terminal driver. The
 * string checks take their values as arguments, and DetectTerminal is the one place that reads the
 * environment and combines the answers with the size.
 */
#include "platform/video/terminal_env.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace platform::presenter {
namespace {

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  // The first value that is not empty decides alone: LC_ALL=C with LANG=en_US.UTF-8 gives false.
  const char* locale = IsSet(lcAll) ? lcAll : IsSet(lcCtype) ? lcCtype : lang;
  if (!IsSet(locale)) return false;
  const std::string lowered = Lowered(locale);
  return lowered.find("utf-8") != std::string::npos || lowered.find("utf8") != std::string::npos;
}

bool ColourTermIsTruecolor(const char* colorterm) {
  if (!IsSet(colorterm)) return false;
  const std::string lowered = Lowered(colorterm);
  return lowered == "truecolor" || lowered == "24bit";
}

bool NoColourRequested(const char* noColor) { return IsSet(noColor); }

TerminalSize QueryTerminalSize(int fd) {
  winsize size{};
  // A driver can succeed and still report zero rows or columns; either one discards both values,
  // so the size is never half real and half default.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return {kFrameRows, kFrameColumns};
  }
  return {size.ws_row, size.ws_col};
}

TerminalTraits DetectTerminal() {
  TerminalTraits traits;
  traits.utf8 = LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  traits.truecolor = ColourTermIsTruecolor(std::getenv("COLORTERM"));
  traits.noColour = NoColourRequested(std::getenv("NO_COLOR"));
  const TerminalSize size = QueryTerminalSize(STDOUT_FILENO);
  traits.rows = size.rows;
  traits.columns = size.columns;
  return traits;
}

}  // namespace platform::presenter
