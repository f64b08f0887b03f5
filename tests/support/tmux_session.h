// End-to-end runs of a program in a real terminal: a private tmux server
// with one detached 80x25 session, the screen captured with its colours
// (terminal_capture.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/terminal_capture.h"

namespace testsupport {

struct TmuxOptions {
  int rows = 25;
  int columns = 80;
  bool utf8Locale = true;    // LC_ALL=C.UTF-8, else LC_ALL=C
  bool truecolor = false;    // COLORTERM=truecolor, else COLORTERM unset
  std::string printAfterExit;  // printed in the terminal once the program has ended
};

// Is tmux installed? Tests GTEST_SKIP() when it is not.
bool TmuxAvailable();

// Skips the current test where tmux is not installed.
#define SKIP_WITHOUT_TMUX() \
  if (!testsupport::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed; end-to-end terminal tests skipped"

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
  // Types `text` into the pane as it stands (no key names).
  void Type(std::string_view text);
  // Presses keys by their tmux names ("Enter", "C-z").
  void Press(const std::vector<std::string>& keys);

 private:
  std::string Tmux(std::vector<std::string> arguments, int* status = nullptr);

  TmuxOptions options_;
  std::string directory_;  // the session's own files: socket, scripts, status
  std::string socket_;
  bool started_ = false;
};

}  // namespace testsupport
