#include "tests/support/tmux_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(15);
constexpr const char* kSessionName = "dravelt";

// ---- screen capture parsing -------------------------------------------

// DOS numbers the colours blue-green-red, ANSI red-green-blue; the mapping
// swaps 1 and 4, 3 and 6 and is its own inverse.
constexpr std::array<int, 8> kDosOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::array<std::array<int, 3>, 16> kCgaRgb = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

int DosOfRgb(int red, int green, int blue) {
  for (size_t colour = 0; colour < kCgaRgb.size(); ++colour) {
    if (kCgaRgb[colour] == std::array<int, 3>{red, green, blue}) return static_cast<int>(colour);
  }
  return kOtherColour;
}

int DosOfIndexed(int index) {
  if (index < 8) return kDosOfAnsi[static_cast<size_t>(index)];
  if (index < 16) return 8 + kDosOfAnsi[static_cast<size_t>(index - 8)];
  return kOtherColour;
}

std::vector<int> SgrParameters(std::string_view text) {
  std::vector<int> parameters;
  int value = 0;
  for (const char c : text) {
    if (c == ';' || c == ':') {
      parameters.push_back(value);
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
    }
  }
  parameters.push_back(value);
  return parameters;
}

struct Pen {
  int foreground = kDefaultColour;
  int background = kDefaultColour;
  bool blink = false;
};

// An extended colour (38/48 ;5;n or ;2;r;g;b) starting at parameters[i];
// advances i past it.
int ExtendedColour(const std::vector<int>& parameters, size_t& i) {
  if (i + 2 < parameters.size() && parameters[i + 1] == 5) {
    const int colour = DosOfIndexed(parameters[i + 2]);
    i += 2;
    return colour;
  }
  if (i + 4 < parameters.size() && parameters[i + 1] == 2) {
    const int colour = DosOfRgb(parameters[i + 2], parameters[i + 3], parameters[i + 4]);
    i += 4;
    return colour;
  }
  i = parameters.size();
  return kOtherColour;
}

void ApplySgr(Pen& pen, std::string_view text) {
  const std::vector<int> parameters = SgrParameters(text);
  for (size_t i = 0; i < parameters.size(); ++i) {
    const int p = parameters[i];
    if (p == 0) {
      pen = Pen{};
    } else if (p == 5 || p == 6) {
      pen.blink = true;
    } else if (p == 25) {
      pen.blink = false;
    } else if (p >= 30 && p <= 37) {
      pen.foreground = kDosOfAnsi[static_cast<size_t>(p - 30)];
    } else if (p >= 90 && p <= 97) {
      pen.foreground = 8 + kDosOfAnsi[static_cast<size_t>(p - 90)];
    } else if (p >= 40 && p <= 47) {
      pen.background = kDosOfAnsi[static_cast<size_t>(p - 40)];
    } else if (p >= 100 && p <= 107) {
      pen.background = 8 + kDosOfAnsi[static_cast<size_t>(p - 100)];
    } else if (p == 39) {
      pen.foreground = kDefaultColour;
    } else if (p == 49) {
      pen.background = kDefaultColour;
    } else if (p == 38) {
      pen.foreground = ExtendedColour(parameters, i);
    } else if (p == 48) {
      pen.background = ExtendedColour(parameters, i);
    }
  }
}

size_t Utf8Length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// ---- running tmux -------------------------------------------------------

std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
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

struct ToolRun {
  int status = -1;
  std::string output;
};

ToolRun RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const std::string& errorFile) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& variable : environment) env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  ToolRun run;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipeEnds[0]);
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteSmallFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

}  // namespace

// ---- TerminalScreen -----------------------------------------------------

std::string TerminalScreen::RowText(int row0, int fromColumn0, int toColumn0) const {
  if (row0 < 0 || row0 >= static_cast<int>(cells.size())) return {};
  const auto& row = cells[static_cast<size_t>(row0)];
  const int last = std::min(toColumn0, static_cast<int>(row.size()) - 1);
  std::string text;
  for (int column = std::max(fromColumn0, 0); column <= last; ++column) {
    text += row[static_cast<size_t>(column)].glyph;
  }
  return text;
}

std::string TerminalScreen::Text() const {
  std::string text;
  for (size_t row = 0; row < cells.size(); ++row) text += RowText(static_cast<int>(row)) + "\n";
  text += "cursor " + std::to_string(cursorRow) + "," + std::to_string(cursorColumn) +
          (cursorVisible ? " visible" : " hidden") + "\n";
  return text;
}

TerminalScreen ParseCapture(std::string_view capture, int rows, int columns) {
  TerminalScreen screen;
  screen.cells.assign(static_cast<size_t>(rows), std::vector<TerminalCell>(static_cast<size_t>(columns)));
  Pen pen;  // tmux carries its attributes from line to line
  int row = 0;
  int column = 0;
  size_t i = 0;
  while (i < capture.size() && row < rows) {
    const auto byte = static_cast<unsigned char>(capture[i]);
    if (byte == '\n') {
      ++row;
      column = 0;
      ++i;
    } else if (byte == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
      size_t end = i + 2;
      while (end < capture.size() && (static_cast<unsigned char>(capture[end]) < 0x40 ||
                                       static_cast<unsigned char>(capture[end]) > 0x7E)) {
        ++end;
      }
      if (end < capture.size() && capture[end] == 'm') ApplySgr(pen, capture.substr(i + 2, end - i - 2));
      i = end + 1;
    } else {
      const size_t length = std::min(Utf8Length(byte), capture.size() - i);
      if (column < columns) {
        screen.cells[static_cast<size_t>(row)][static_cast<size_t>(column)] =
            TerminalCell{std::string(capture.substr(i, length)), pen.foreground, pen.background, pen.blink};
      }
      ++column;
      i += length;
    }
  }
  return screen;
}

// ---- TmuxSession --------------------------------------------------------

bool TmuxAvailable() {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (!directory.empty() && ::access((directory + "/tmux").c_str(), X_OK) == 0) return true;
  }
  return false;
}

TmuxSession::TmuxSession(std::vector<std::string> argv, const std::string& workingDirectory, TmuxOptions options)
    : options_(std::move(options)) {
  char pattern[] = "/tmp/dravelt-tmux-XXXXXX";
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
  if (!options_.printAfterExit.empty()) outer += "printf '%s' " + ShellQuoted(options_.printAfterExit) + "\n";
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
  for (const std::string& variable : TmuxEnvironment(options_)) {
    if (variable.rfind("LC_ALL=", 0) == 0 || variable.rfind("COLORTERM=", 0) == 0) {
      start.push_back("-e");
      start.push_back(variable);
    }
  }
  start.push_back("/bin/sh " + ShellQuoted(directory_ + "/outer.sh"));
  int status = -1;
  Tmux(start, &status);
  started_ = status == 0;
}

TmuxSession::~TmuxSession() {
  if (directory_.empty()) return;
  Tmux({"kill-server"});
  for (const char* name : {"socket", "run.sh", "outer.sh", "pid", "status", "status.part", "tmux.err"}) {
    ::unlink((directory_ + "/" + name).c_str());
  }
  ::rmdir(directory_.c_str());
}

std::string TmuxSession::Tmux(std::vector<std::string> arguments, int* status) {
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
    if (pid && !pid->empty() && pid->back() == '\n') return std::atoi(pid->c_str());
    std::this_thread::sleep_for(kPollInterval);
  }
  return -1;
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() <= deadline) {
    if (Capture().Text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

TerminalScreen TmuxSession::Capture() {
  const std::string capture = Tmux({"capture-pane", "-p", "-e", "-N", "-t", kSessionName});
  TerminalScreen screen = ParseCapture(capture, options_.rows, options_.columns);
  const std::string cursor = Tmux({"display-message", "-p", "-t", kSessionName, "#{cursor_x} #{cursor_y} #{cursor_flag}"});
  int visible = 0;
  if (std::sscanf(cursor.c_str(), "%d %d %d", &screen.cursorColumn, &screen.cursorRow, &visible) == 3) {
    screen.cursorVisible = visible != 0;
  }
  return screen;
}

}  // namespace testsupport
