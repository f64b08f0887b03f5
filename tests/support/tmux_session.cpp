/*
 * Runs a program inside a private tmux server and talks to it through the tmux command line and a
 * few small files. The constructor writes two shell scripts and starts a detached session on them;
 * the scripts leave the program's pid and exit status in files, which ProgramPid and WaitForExit
 * poll for. The screen is read by Capture, on which WaitForText and the end of WaitForExit rely.
 * Every tmux command goes through Tmux, so it reaches the same server by the same socket.
 */
#include "tests/support/tmux_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/program_path.h"
#include "tests/support/tool_run.h"

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(15);
constexpr const char* kSessionName = "dravelt";

// ---- running tmux -------------------------------------------------------

std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The environment for tmux and everything it starts: no outer tmux, a
// known locale and colour announcement.
std::vector<std::string> TmuxEnvironment(const TmuxOptions& options) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    // These are dropped, not just overridden below: the list would otherwise hold two entries of
    // one name, and an inherited COLORTERM would survive when truecolor is off.
    if (name == "TMUX" || name == "TMUX_PANE" || name == "COLORTERM" || name == "LANG" || name == "TERM" ||
        name.substr(0, 3) == "LC_") {
      continue;
    }
    environment.emplace_back(variable);
  }
  environment.push_back(std::string("LC_ALL=") + (options.utf8Locale ? "C.UTF-8" : "C"));
  environment.push_back("TERM=xterm-256color");
  if (options.truecolor) environment.push_back("COLORTERM=truecolor");
  return environment;
}

// A missing file gives nullopt and an empty one an empty string; the polling loops depend on
// telling them apart.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteSmallFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

}  // namespace

// ---- TmuxSession --------------------------------------------------------

bool TmuxAvailable() { return !ToolOnPath("tmux").empty(); }

TmuxSession::TmuxSession(std::vector<std::string> argv, const std::string& workingDirectory, TmuxOptions options)
    : options_(std::move(options)) {
  char pattern[] = "/tmp/dravelt-tmux-XXXXXX";
  // With directory_ still empty the destructor does nothing, and started_ stays false.
  if (::mkdtemp(pattern) == nullptr) return;
  directory_ = pattern;
  socket_ = directory_ + "/socket";

  // run.sh becomes the program (exec), so its pid is the program's; the
  // outer script records the exit status and keeps the pane alive, so the
  // terminal stays exactly as the program left it (a dead pane would lose
  // the cursor state).
  std::string run = "echo $$ > " + ShellQuoted(directory_ + "/pid") + "\nexec";
  for (const std::string& arg : argv) run += " " + ShellQuoted(arg);
  WriteSmallFile(directory_ + "/run.sh", run + "\n");
  std::string outer = "/bin/sh " + ShellQuoted(directory_ + "/run.sh") + "\nstatus=$?\n";
  // Printed before the status is recorded, so the text has already been sent to the terminal when
  // WaitForExit sees the status file.
  if (!options_.printAfterExit.empty()) outer += "printf '%s' " + ShellQuoted(options_.printAfterExit) + "\n";
  // The status is written under another name and then renamed, because WaitForExit takes the mere
  // presence of the file as the end and must not read it half written.
  outer += "echo $status > " + ShellQuoted(directory_ + "/status.part") + "\n";
  outer += "mv " + ShellQuoted(directory_ + "/status.part") + " " + ShellQuoted(directory_ + "/status") + "\n";
  outer += "exec sleep 600\n";
  WriteSmallFile(directory_ + "/outer.sh", outer);

  // tmux runs the session's command through its default shell, which is the
  // user's login shell unless set: that may be no usable shell at all.
  std::vector<std::string> start = {"start-server", ";", "set-option", "-g", "default-terminal", "xterm-256color",
                                    ";", "set-option", "-g", "default-shell", "/bin/sh",
                                    ";", "set-option", "-g", "status", "off", ";",
                                    "new-session", "-d", "-s", kSessionName,
                                    "-x", std::to_string(options_.columns), "-y", std::to_string(options_.rows),
                                    "-c", workingDirectory};
  // Only these two are handed to the session explicitly; TERM inside the pane comes from the
  // default-terminal option set above.
  for (const std::string& variable : TmuxEnvironment(options_)) {
    if (variable.rfind("LC_ALL=", 0) == 0 || variable.rfind("COLORTERM=", 0) == 0) {
      start.push_back("-e");
      start.push_back(variable);
    }
  }
  start.push_back("/bin/sh " + ShellQuoted(directory_ + "/outer.sh"));
  int status = -1;
  Tmux(start, &status);
  // True means that tmux made the session, not that the program itself could be executed.
  started_ = status == 0;
}

TmuxSession::~TmuxSession() {
  if (directory_.empty()) return;
  // The server is reached through its socket, so it is stopped before the socket file is removed.
  Tmux({"kill-server"});
  // rmdir removes only an empty directory, so a new file written there must be added to this list.
  for (const char* name : {"socket", "run.sh", "outer.sh", "pid", "status", "status.part", "tmux.err"}) {
    ::unlink((directory_ + "/" + name).c_str());
  }
  ::rmdir(directory_.c_str());
}

std::string TmuxSession::Tmux(std::vector<std::string> arguments, int* status) {
  // The socket keeps this server apart from a user's own, /dev/null as configuration keeps
  // personal settings out, and -u makes tmux treat its client as UTF-8 capable.
  std::vector<std::string> argv = {"tmux", "-u", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ToolRun run = RunTool(argv, TmuxEnvironment(options_), directory_ + "/tmux.err");
  if (status != nullptr) *status = run.status;
  return run.output;
}

std::optional<int> TmuxSession::WaitForExit(std::chrono::milliseconds timeout) {
  if (!started_) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  std::optional<std::string> status;
  while (!(status = ReadSmallFile(directory_ + "/status"))) {
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  // The program's last bytes may still sit in the terminal's input queue:
  // wait until two captures in a row agree.
  std::string last = Capture().Text();
  // This settling phase comes on top of `timeout`: up to 50 pauses of 15 ms, 750 ms in all, plus
  // the time of the captures. A screen that keeps changing does not fail the wait.
  for (int tries = 0; tries < 50; ++tries) {
    std::this_thread::sleep_for(kPollInterval);
    std::string now = Capture().Text();
    if (now == last) break;
    last = std::move(now);
  }
  return std::atoi(status->c_str());
}

int TmuxSession::ProgramPid(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() <= deadline) {
    const std::optional<std::string> pid = ReadSmallFile(directory_ + "/pid");
    // The newline is written last, so without it the number may be incomplete: 123 could be the
    // start of 12345.
    if (pid && !pid->empty() && pid->back() == '\n') return std::atoi(pid->c_str());
    std::this_thread::sleep_for(kPollInterval);
  }
  return -1;
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() <= deadline) {
    // The rows are joined as separate lines, so a text that wraps from one row to the next is not
    // found.
    if (Capture().Text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

TerminalScreen TmuxSession::Capture() {
  // -e keeps the colour codes and -N the trailing spaces, which may carry a background colour.
  const std::string capture = Tmux({"capture-pane", "-p", "-e", "-N", "-t", kSessionName});
  TerminalScreen screen = ParseCapture(capture, options_.rows, options_.columns);
  const std::string cursor = Tmux({"display-message", "-p", "-t", kSessionName, "#{cursor_x} #{cursor_y} #{cursor_flag}"});
  int visible = 0;
  // An answer of "40 12 1" sets column 40, row 12 and a visible cursor; with fewer than three
  // numbers the cursor stays marked as hidden.
  if (std::sscanf(cursor.c_str(), "%d %d %d", &screen.cursorColumn, &screen.cursorRow, &visible) == 3) {
    screen.cursorVisible = visible != 0;
  }
  return screen;
}

// With -l the word Enter is typed as five letters; Press, without it, sends the key.
void TmuxSession::Type(std::string_view text) { Tmux({"send-keys", "-t", kSessionName, "-l", std::string(text)}); }

void TmuxSession::Press(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments = {"send-keys", "-t", kSessionName};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  Tmux(arguments);
}

}  // namespace testsupport
