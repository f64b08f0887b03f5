/*
 * Sorts the program's arguments into a CommandPlan and supplies the fixed texts that go with it.
 * PlanCommandLine walks the arguments once, setting run flags directly in the plan and holding
 * names, the first help or version request and the first unknown option aside. The action is
 * chosen only after that walk, so a late option can still override what came before it. Nothing
 * here prints, opens a file or keeps state between calls: the caller gets a plan or a text.
 */
#include "cleanup/command_line.h"

#include <algorithm>
#include <optional>

namespace cleanup {
namespace {

constexpr std::string_view kEndOfOptions = "--";

// Changes only A to Z, whatever the locale; bytes outside ASCII pass through and so must match
// exactly.
char LowerAscii(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; }

bool EqualIgnoringCase(std::string_view left, std::string_view right) {
  // The sizes are compared first because std::equal is given no end for the right side and would
  // read past a shorter one.
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

// The empty test must come first, since front() needs at least one character.
bool NamesAListFile(std::string_view argument) { return !argument.empty() && argument.front() == '@'; }

// "-" alone is a name, as it is for the GNU tools.
bool LooksLikeAnOption(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

// A shell glob such as DIR* also matches the backups of an earlier run;
// cleaning DIR20.BAK next to DIR20 would only make DIR20.BAK.BAK.
bool IsBackupOfAnotherArgument(const std::string& candidate, const std::vector<std::string>& arguments) {
  constexpr std::string_view kBackupSuffix = ".BAK";
  // A name no longer than the suffix is turned away, which keeps the subtractions below from
  // wrapping and a bare ".BAK" from counting as the backup of an empty name.
  if (NamesAListFile(candidate) || candidate.size() <= kBackupSuffix.size()) return false;
  const std::string_view suffix = std::string_view(candidate).substr(candidate.size() - kBackupSuffix.size());
  if (!EqualIgnoringCase(suffix, kBackupSuffix)) return false;
  const std::string_view listing = std::string_view(candidate).substr(0, candidate.size() - kBackupSuffix.size());
  // For DIR20.BAK the last 4 of 9 characters are the suffix and the first 5, DIR20, are looked
  // for. The candidate is in the list too but cannot match itself, being 4 characters longer.
  // Names are compared as text, so ./DIR20 does not match DIR20.
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& other) {
    return !NamesAListFile(other) && EqualIgnoringCase(other, listing);
  });
}

std::optional<CommandAction> InformativeOption(std::string_view option) {
  if (option == "-h" || option == "--help") return CommandAction::ShowHelp;
  if (option == "--version") return CommandAction::ShowVersion;
  return std::nullopt;
}

// The options that shape the run; false for any other argument.
bool TakeRunOption(std::string_view option, CommandPlan& plan) {
  // The assignment's own value, true, is returned, so one statement sets the flag and reports the
  // option as taken. Only whole spellings match: "-qn" is not split into two options.
  if (option == "-q" || option == "--quiet") return plan.quiet = true;
  if (option == "-n" || option == "--dry-run") return plan.dryRun = true;
  if (option == "-s" || option == "--summary") return plan.summary = true;
  return false;
}

// The count is taken before any name is dropped, so DIR20 with DIR20.BAK still gives CleanNames,
// with one name left. A single DIR20.BAK goes through as the tail, unfiltered.
void PlanTheNames(const std::vector<std::string>& names, CommandPlan& plan) {
  if (names.size() <= 1) {
    plan.action = CommandAction::CleanTail;
    if (!names.empty()) plan.tail = names[0];
    return;
  }
  plan.action = CommandAction::CleanNames;
  for (const std::string& name : names) {
    // The check runs against all the names given, not those kept so far, so the order of a listing
    // and its backup does not matter. A name given twice stays twice.
    if (name.empty() || IsBackupOfAnotherArgument(name, names)) continue;
    plan.names.push_back(name);
  }
}

}  // namespace

CommandPlan PlanCommandLine(const std::vector<std::string>& arguments) {
  CommandPlan plan;
  std::optional<CommandAction> informative;
  std::optional<std::string> unknown;
  std::vector<std::string> names;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (optionsEnded || !LooksLikeAnOption(argument)) {
      // Once the options have ended this branch takes everything: "-n -- -x --" sets dryRun and
      // yields the names "-x" and "--".
      names.push_back(argument);
    } else if (argument == kEndOfOptions) {
      optionsEnded = true;
    } else if (const std::optional<CommandAction> action = InformativeOption(argument)) {
      if (!informative) informative = action;
    } else if (TakeRunOption(argument, plan)) {
    } else if (!unknown) {
      // Run options did their work in the condition above, hence its empty body. The loop goes on
      // after an unknown option because a later --help still has to be seen.
      unknown = argument;
    }
  }
  if (informative) {
    // Run flags met on the way stay set in the plan, but the names are not passed on.
    plan.action = *informative;
  } else if (unknown) {
    plan.action = CommandAction::RefuseOption;
    plan.unknownOption = *unknown;
  } else {
    PlanTheNames(names, plan);
  }
  return plan;
}

// The adjacent literals join into one text, so each line needs its own "\n". The options are
// spelled again here, apart from the comparisons above; a change to one needs the other.
std::string_view HelpText() {
  return "Usage: dravelt [OPTION]... LISTING\n"
         "       dravelt [OPTION]... @LISTFILE\n"
         "       dravelt [OPTION]... NAME NAME...   (each NAME a LISTING or an @LISTFILE)\n"
         "\n"
         "Copies each listing to its name plus .BAK (keeping its time stamp), then\n"
         "rewrites the listing without the lines that contain \"Uploaded by:\".\n"
         "\n"
         "Options (anywhere before \"--\"):\n"
         "  -n, --dry-run  change nothing and draw nothing; write each line that would\n"
         "                 be removed as NAME:LINE:TEXT, as grep -Hn does\n"
         "  -s, --summary  draw nothing; after each listing write\n"
         "                 NAME: R of N lines removed  (with -n: would be removed,\n"
         "                 and the lines themselves are not written)\n"
         "  -q, --quiet    draw nothing and write nothing to standard output;\n"
         "                 failures still get their line on standard error\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "  --             end of the options: every argument after it is a name,\n"
         "                 also one that starts with \"-\" (or write ./-x)\n"
         "\n"
         "A single LISTING names the file spelled exactly so if there is one, else\n"
         "it is upper-cased (dir20 names DIR20). Several names are taken as they\n"
         "stand, a name that is the backup of another (DIR20.BAK next to DIR20) is\n"
         "skipped, and a failure ends only that name: the run goes on with the next\n"
         "and ends with status 1. Names are looked up from the current directory,\n"
         "also those in a list file, each part as spelled first, then in any case.\n"
         "\n"
         "A list file holds names separated by commas or line ends; blanks around\n"
         "a name are dropped, a name in double quotes keeps its commas and blanks.\n"
         "Its first failure ends the list file.\n"
         "\n"
         "Lines end at a carriage return (with or without a line feed after it) or\n"
         "at a line feed alone, and are written back ending in CR LF. A Ctrl-Z\n"
         "ends the text; a listing with other bytes after one (an archive, say) is\n"
         "refused with \"Invalid data\" and left as it is.\n"
         "\n"
         "Every failure also writes one line to standard error:\n"
         "  dravelt: NAME: REASON (error N)\n"
         "so a cron job such as  cd /srv/bbs/gen && dravelt -q @LISTINGS  mails\n"
         "only failures.\n"
         "\n"
         "Running again: a run that removes nothing changes nothing; one that\n"
         "removes lines backs the listing up again, replacing the earlier backup.\n"
         "\n"
         "Environment: NO_COLOR (set: no colours), COLORTERM (truecolor or 24bit:\n"
         "exact colours), TERM (unset, empty or dumb: plain text as when redirected).\n"
         "\n"
         "Exit status: 0 every listing cleaned, 1 the run ended on an error or a\n"
         "name failed, 2 usage shown (no name) or an unknown option, 128+n stopped\n"
         "by signal n.\n";
}

std::string_view VersionText() { return "dravelt 1.0\n"; }

// Returns an owned string because the option is built into it. Unlike the help and version texts,
// it and NoNameText have no final line end.
std::string RefusedOptionText(std::string_view option) {
  return "dravelt: unknown option '" + std::string(option) + "'\nTry 'dravelt --help'.";
}

std::string_view NoNameText() { return "dravelt: no listing named\nTry 'dravelt --help'."; }

}  // namespace cleanup
