// End-to-end runs of a program in a real terminal: a private tmux server
// with one detached 80x25 session, the screen captured with its colours.
//
// Colours of a captured cell are DOS colour numbers 0-15, mapped back from
// the 16 ANSI colours (SGR 30-37, 90-97, 40-47, 100-107, 38;5;0-15) or from
// the exact CGA RGB values (SGR 38;2;r;g;b). kDefaultColour is the
// terminal's default colour, kOtherColour any other colour.
#pragma once

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

constexpr int kDefaultColour = -1;
constexpr int kOtherColour = -2;

struct TerminalCell {
  std::string glyph = " ";  // UTF-8
  int foreground = kDefaultColour;
  int background = kDefaultColour;
  bool blink = false;
};

struct TerminalScreen {
  std::vector<std::vector<TerminalCell>> cells;  // rows of cells, 0-based
  int cursorRow = -1;                            // 0-based
  int cursorColumn = -1;                         // 0-based
  bool cursorVisible = false;

  // The glyphs of a row (0-based), columns from..to (0-based, inclusive;
  // empty when to is before from); to the end of the row by default.
  std::string RowText(int row0, int fromColumn0 = 0, int toColumn0 = std::numeric_limits<int>::max()) const;
  // Every row, one line each, for failure messages.
  std::string Text() const;
};

// Parses the output of `tmux capture-pane -p -e` into rows x columns cells.
TerminalScreen ParseCapture(std::string_view capture, int rows, int columns);

struct TmuxOptions {
  int rows = 25;
  int columns = 80;
  bool utf8Locale = true;    // LC_ALL=C.UTF-8, else LC_ALL=C
  bool truecolor = false;    // COLORTERM=truecolor, else COLORTERM unset
  std::string printAfterExit;  // printed in the terminal once the program has ended
};

// Is tmux installed? Tests GTEST_SKIP() when it is not.
bool TmuxAvailable();

class TmuxSession {
 public:
  // Starts `argv` (executed directly, no shell in between) in
  // `workingDirectory` in a fresh tmux server of its own.
  TmuxSession(std::vector<std::string> argv, const std::string& workingDirectory, TmuxOptions options = {});
  ~TmuxSession();  // kills the server and removes its files
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  // The program's exit status once it has ended; nullopt on timeout. After
  // the end the terminal stays as the program left it (the pane lives on).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The program's process id (waits for it to be known); -1 on timeout.
  int ProgramPid(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Polls the screen until it shows `text` somewhere; false on timeout.
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  TerminalScreen Capture();

 private:
  std::string Tmux(std::vector<std::string> arguments, int* status = nullptr);

  TmuxOptions options_;
  std::string directory_;  // the session's own files: socket, scripts, status
  std::string socket_;
  bool started_ = false;
};

}  // namespace testsupport
