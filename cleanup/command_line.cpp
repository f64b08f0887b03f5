#include "cleanup/command_line.h"

#include <algorithm>

namespace cleanup {
namespace {

char LowerAscii(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; }

bool EqualIgnoringCase(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

bool NamesAListFile(std::string_view argument) { return !argument.empty() && argument.front() == '@'; }

// A shell glob such as DIR* also matches the backups of an earlier run;
// cleaning DIR20.BAK next to DIR20 would only make DIR20.BAK.BAK.
bool IsBackupOfAnotherArgument(const std::string& candidate, const std::vector<std::string>& arguments) {
  constexpr std::string_view kBackupSuffix = ".BAK";
  if (NamesAListFile(candidate) || candidate.size() <= kBackupSuffix.size()) return false;
  const std::string_view suffix = std::string_view(candidate).substr(candidate.size() - kBackupSuffix.size());
  if (!EqualIgnoringCase(suffix, kBackupSuffix)) return false;
  const std::string_view listing = std::string_view(candidate).substr(0, candidate.size() - kBackupSuffix.size());
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& other) {
    return !NamesAListFile(other) && EqualIgnoringCase(other, listing);
  });
}

}  // namespace

CommandPlan PlanCommandLine(const std::vector<std::string>& arguments) {
  CommandPlan plan;
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    plan.action = CommandAction::ShowHelp;
    return plan;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    plan.action = CommandAction::ShowVersion;
    return plan;
  }
  const bool endOfOptionsFirst = !arguments.empty() && arguments[0] == "--";
  const std::vector<std::string> rest(arguments.begin() + (endOfOptionsFirst ? 1 : 0), arguments.end());
  if (rest.size() <= 1) {
    plan.action = CommandAction::CleanTail;
    if (!rest.empty()) plan.tail = rest[0];
    return plan;
  }
  plan.action = CommandAction::CleanNames;
  for (const std::string& argument : rest) {
    if (argument.empty() || IsBackupOfAnotherArgument(argument, rest)) continue;
    plan.names.push_back(argument);
  }
  return plan;
}

std::string_view HelpText() {
  return "Usage: dravelt LISTING\n"
         "       dravelt @LISTFILE\n"
         "       dravelt NAME NAME...     (each NAME a LISTING or an @LISTFILE)\n"
         "       dravelt -- NAME...       (the names may start with \"-\")\n"
         "       dravelt --help | -h | --version\n"
         "\n"
         "Copies each listing to its name plus .BAK (keeping its time stamp), then\n"
         "rewrites the listing without the lines that contain \"Uploaded by:\".\n"
         "A single LISTING is upper-cased (dir20 names DIR20, found in any case);\n"
         "several names are taken as they stand, and a name that is the backup of\n"
         "another (DIR20.BAK next to DIR20) is skipped.\n"
         "\n"
         "A list file holds names separated by commas or line ends; blanks around\n"
         "a name are dropped, a name in double quotes keeps its commas and blanks.\n"
         "\n"
         "Environment: NO_COLOR (set: no colours), COLORTERM (truecolor or 24bit:\n"
         "exact colours), TERM (unset, empty or dumb: plain text as when redirected).\n"
         "\n"
         "Exit status: 0 every listing cleaned, 1 the run ended on an error,\n"
         "2 usage shown (no name), 128+n stopped by signal n.\n";
}

std::string_view VersionText() { return "dravelt 1.0\n"; }

}  // namespace cleanup
