// Turns the program's arguments into what the run does: an option's text,
// the one-argument command tail of the original design, or a series of
// names cleaned one by one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cleanup {

enum class CommandAction {
  ShowHelp,     // --help or -h alone
  ShowVersion,  // --version alone
  CleanTail,    // no argument or one: the command tail decides (usage, listing, @list file)
  CleanNames,   // two or more arguments: each one a name, in order
};

struct CommandPlan {
  CommandAction action = CommandAction::CleanTail;
  std::string tail;                // CleanTail: the one argument, before normalising ("" for none)
  std::vector<std::string> names;  // CleanNames: the names to clean, "@NAME" for a list file
};

// Options are recognised only as the single argument; "--" first is dropped.
// Among several names, empty ones and those that are the backup name of
// another name argument (its name plus ".BAK", any case) are left out.
CommandPlan PlanCommandLine(const std::vector<std::string>& arguments);

// The texts of the options, as written to standard output.
std::string_view HelpText();
std::string_view VersionText();

}  // namespace cleanup
