// Turns the program's arguments into what the run does: an option's text,
// a refused option, or the work itself on the names that are left (the
// one-argument command tail of the original design, or a series of names
// cleaned one by one), quietly or not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cleanup {

enum class CommandAction {
  ShowHelp,       // -h or --help among the options
  ShowVersion,    // --version among the options
  RefuseOption,   // an option the program does not know
  CleanTail,      // no name left or one: the command tail decides (usage, listing, @list file)
  CleanNames,     // two or more names: each one cleaned in order
};

struct CommandPlan {
  CommandAction action = CommandAction::CleanTail;
  bool quiet = false;              // -q or --quiet: nothing drawn, nothing on standard output
  bool dryRun = false;             // -n or --dry-run: nothing changed; the lines that would go listed
  bool summary = false;            // -s or --summary: nothing drawn; one count line per listing
  std::string unknownOption;       // RefuseOption: the first unknown option, as given
  std::string tail;                // CleanTail: the one name, before normalising ("" for none)
  std::vector<std::string> names;  // CleanNames: the names to clean, "@NAME" for a list file
};

// Options may stand anywhere before the first "--", which is dropped; every
// argument after it is a name. Before it, an argument longer than "-" that
// starts with "-" is an option. Help or version wins over everything else
// (the first of them given); otherwise the first unknown option refuses the
// command line. Among several names, empty ones and those that are the
// backup name of another name (its name plus ".BAK", any case) are left out.
CommandPlan PlanCommandLine(const std::vector<std::string>& arguments);

// The texts of the options, as written to standard output.
std::string_view HelpText();
std::string_view VersionText();

// What standard error gets for a refused option.
std::string RefusedOptionText(std::string_view option);
// What standard error gets when no name is left.
std::string_view NoNameText();

}  // namespace cleanup
