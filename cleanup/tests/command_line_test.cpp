// The command line: options anywhere before "--", help and version winning,
// unknown options refused, one name as the command tail, several names
// cleaned one by one; with the exact statuses and streams of whole runs.
#include "cleanup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleanup/tests/program_run.h"
#include "tests/support/scoped_host.h"

namespace cleanuptest {
namespace {

using cleanup::CommandAction;
using Names = std::vector<std::string>;

// Plans each row's arguments without running the program and compares the plan field by field. One
// name is expected in the tail and several in the names, with the other of the two left empty;
// help, version and a refused option leave both empty, even where a listing was named.
TEST(CommandLinePlan, OptionsAnywhereBeforeTheEndOfOptions) {
  const struct {
    Names arguments;
    CommandAction action;
    // Stays set when help is planned, as for -q -h. ProgramEntry writes the help text before it
    // acts on quiet, so the text is still written.
    bool quiet;
    // The one name exactly as given, blanks included: "  @list " comes through whole. RunProgram
    // needs that spelling, since it tries the typed name as a file before it falls back on the
    // normalised one.
    std::string tail;
    // Empty arguments are left out of the names but still count when the action is chosen: ""
    // alone plans CleanTail with an empty tail, which leads to the usage text, while two of them
    // plan CleanNames with nothing to clean.
    Names names;
    // The whole argument that was refused first. For -qh it is -qh and not a single letter,
    // because short options are not taken apart.
    std::string unknown;
  } cases[] = {
      {{}, CommandAction::CleanTail, false, "", {}, ""},
      {{"dir20"}, CommandAction::CleanTail, false, "dir20", {}, ""},
      {{"  @list "}, CommandAction::CleanTail, false, "  @list ", {}, ""},
      {{""}, CommandAction::CleanTail, false, "", {}, ""},
      {{"-"}, CommandAction::CleanTail, false, "-", {}, ""},  // "-" alone is a name
      // -q before, between and after the names
      {{"-q", "dir20"}, CommandAction::CleanTail, true, "dir20", {}, ""},
      {{"dir20", "--quiet"}, CommandAction::CleanTail, true, "dir20", {}, ""},
      {{"a", "-q", "b"}, CommandAction::CleanNames, true, "", {"a", "b"}, ""},
      {{"-q"}, CommandAction::CleanTail, true, "", {}, ""},
      {{"-q", "-q"}, CommandAction::CleanTail, true, "", {}, ""},
      // "--" first, between, last, twice: the first is dropped, the rest are names
      {{"--"}, CommandAction::CleanTail, false, "", {}, ""},
      {{"--", "-x"}, CommandAction::CleanTail, false, "-x", {}, ""},
      {{"--", "--help"}, CommandAction::CleanTail, false, "--help", {}, ""},
      {{"--", "a", "b"}, CommandAction::CleanNames, false, "", {"a", "b"}, ""},
      {{"a", "--"}, CommandAction::CleanTail, false, "a", {}, ""},
      {{"a", "--", "-q"}, CommandAction::CleanNames, false, "", {"a", "-q"}, ""},
      {{"-q", "--", "--"}, CommandAction::CleanTail, true, "--", {}, ""},
      {{"--", "--", "-h"}, CommandAction::CleanNames, false, "", {"--", "-h"}, ""},
      // help and version win over everything else, the first of them given
      {{"--help"}, CommandAction::ShowHelp, false, "", {}, ""},
      {{"-h"}, CommandAction::ShowHelp, false, "", {}, ""},
      {{"--version"}, CommandAction::ShowVersion, false, "", {}, ""},
      {{"dir20", "--help"}, CommandAction::ShowHelp, false, "", {}, ""},
      {{"a", "b", "--version", "c"}, CommandAction::ShowVersion, false, "", {}, ""},
      {{"--version", "-h"}, CommandAction::ShowVersion, false, "", {}, ""},
      {{"-x", "--help"}, CommandAction::ShowHelp, false, "", {}, ""},
      {{"-q", "-h"}, CommandAction::ShowHelp, true, "", {}, ""},
      {{"--", "a", "--version"}, CommandAction::CleanNames, false, "", {"a", "--version"}, ""},
      // unknown options, the first one named
      {{"-x"}, CommandAction::RefuseOption, false, "", {}, "-x"},
      {{"DIR20", "--force"}, CommandAction::RefuseOption, false, "", {}, "--force"},
      {{"-qh"}, CommandAction::RefuseOption, false, "", {}, "-qh"},
      {{"--quiet=yes", "-y"}, CommandAction::RefuseOption, false, "", {}, "--quiet=yes"},
      {{"---"}, CommandAction::RefuseOption, false, "", {}, "---"},
      {{"-X", "--", "-y"}, CommandAction::RefuseOption, false, "", {}, "-X"},
      {{"./-x"}, CommandAction::CleanTail, false, "./-x", {}, ""},
      // several names as they stand
      {{"dir20", "DIR21"}, CommandAction::CleanNames, false, "", {"dir20", "DIR21"}, ""},
      {{"A", "@list", "B"}, CommandAction::CleanNames, false, "", {"A", "@list", "B"}, ""},
      {{"A", "", "B", ""}, CommandAction::CleanNames, false, "", {"A", "B"}, ""},
      {{" a ", "b"}, CommandAction::CleanNames, false, "", {" a ", "b"}, ""},
      {{"", ""}, CommandAction::CleanNames, false, "", {}, ""},
  };
  for (const auto& c : cases) {
    // Tells which row a failure belongs to; the expectations do not stop the test, so the later
    // rows are still checked.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const cleanup::CommandPlan plan = cleanup::PlanCommandLine(c.arguments);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.quiet, c.quiet);
    EXPECT_EQ(plan.tail, c.tail);
    EXPECT_EQ(plan.names, c.names);
    EXPECT_EQ(plan.unknownOption, c.unknown);
  }
}

// Behind "--" the same spellings are names again: -- -n -s leaves both modes off and two names to
// clean.
TEST(CommandLinePlan, DryRunAndSummaryAreTakenAnywhereBeforeTheEndOfOptions) {
  const struct {
    Names arguments;
    bool dryRun;
    bool summary;
    bool quiet;
    Names left;  // the tail or the names
  } cases[] = {
      {{"-n", "DIR20"}, true, false, false, {"DIR20"}},
      {{"DIR20", "--dry-run"}, true, false, false, {"DIR20"}},
      {{"-s", "a", "b"}, false, true, false, {"a", "b"}},
      {{"a", "--summary", "-n", "b"}, true, true, false, {"a", "b"}},
      {{"-q", "-s", "-n", "x"}, true, true, true, {"x"}},
      {{"--", "-n", "-s"}, false, false, false, {"-n", "-s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const cleanup::CommandPlan plan = cleanup::PlanCommandLine(c.arguments);
    EXPECT_EQ(plan.dryRun, c.dryRun);
    EXPECT_EQ(plan.summary, c.summary);
    EXPECT_EQ(plan.quiet, c.quiet);
    // A tail is wrapped in a list of one so that a single column serves both forms: -n DIR20
    // leaves the tail DIR20, -s a b leaves the names a and b.
    EXPECT_EQ(plan.action == CommandAction::CleanNames ? plan.names : Names{plan.tail}, c.left);
  }
  // Short options are not bundled: "-ns" is refused as one unknown option.
  EXPECT_EQ(cleanup::PlanCommandLine({"-ns", "x"}).action, CommandAction::RefuseOption);
}

// Cleaning a listing writes its backup to the name with .BAK appended. Were that backup cleaned as
// well, the copy would lose the very lines it keeps, so the planner drops it from the names.
TEST(CommandLinePlan, TheBackupNameOfAnotherArgumentIsSkipped) {
  const struct {
    Names arguments;
    // The comparison is with the arguments given, not with those that remain: A.BAK.BAK goes
    // because A.BAK was given, although A.BAK is dropped itself. An empty argument does not make
    // .BAK a backup, and a repeated name stays and is cleaned twice.
    Names names;
  } cases[] = {
      {{"DIR20", "DIR20.BAK", "DIR21", "DIR21.BAK"}, {"DIR20", "DIR21"}},
      {{"DIR20.BAK", "DIR20"}, {"DIR20"}},            // wherever it stands
      {{"dir20", "DIR20.bak"}, {"dir20"}},            // any letter case
      {{"DIR20.BAK", "DIR21"}, {"DIR20.BAK", "DIR21"}},  // no DIR20 among them
      {{"A", "A.BAK", "A.BAK.BAK"}, {"A"}},
      {{"@LIST", "LIST.BAK"}, {"@LIST", "LIST.BAK"}},  // a list file is not backed up
      {{"X", "@X.BAK"}, {"X", "@X.BAK"}},
      {{".BAK", ""}, {".BAK"}},
      {{"A", "A"}, {"A", "A"}},
      {{"-q", "DIR20", "DIR20.BAK", "--", "x"}, {"DIR20", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // A single name left over after the skipping is still expected in the names, not in the tail:
    // DIR20.BAK DIR20 gives the list of DIR20 alone.
    EXPECT_EQ(cleanup::PlanCommandLine(c.arguments).names, c.names);
  }
}

// Whole runs in-process with standard output redirected: exit status and
// what reached standard output and standard error.
class CommandLineRun : public ProgramRun {
 protected:
  // DIR20 has a line to remove and DIR21 has none, so the runs cover both a listing that changes
  // and one that keeps its text.
  void SetUp() override {
    ProgramRun::SetUp();
    Write("DIR20", kDir20);
    Write("DIR21", "one\r\n");
  }
  // The marker stands in the middle of the second line, and the whole line goes with it: "keep"
  // and its CR LF are what cleaning leaves.
  static constexpr const char* kDir20 = "keep\r\nFILE Uploaded by: X\r\n";
};

// The blanks centre both lines on 80 columns: 18 + 45 characters leave 17 on the right, and 26 +
// 28 leave 26.
const std::string kCredits = std::string(18, ' ') + "Strips the uploader lines from file listings.\r\n" +
                             std::string(26, ' ') + "(555)-010-0142 (555)010-0143\r\n";
// The usage text comes after the credits because RunProgram shows the title before it finds the
// command tail empty.
const std::string kUsage = kCredits +
                           "Invalid command line parameter\r\n"
                           "Example: DRAVELT C:\\PCB\\GEN\\DIR20\r\n"
                           "Example: DRAVELT @FILENAME\r\n";
// The transcript of cleaning DIR20 alone.
const std::string kDir20Cleaned = kCredits +
                                  "Backing up DIR20......   Done!\r\n"
                                  "Reading line  1 Lines removed:  1 "
                                  "Bye!.....................\r\n";

// ProgramEntry writes these texts and exits before the presenter and the console are started, so
// the screen must stay blank and no listing may be opened, even when one is named.
TEST_F(CommandLineRun, HelpAndVersionWriteTheirTextOnlyAndTouchNothing) {
  const struct {
    Names arguments;
    std::string output;
  } cases[] = {
      {{"--help"}, std::string(cleanup::HelpText())},
      {{"-h"}, std::string(cleanup::HelpText())},
      {{"--version"}, "dravelt 1.0\n"},
      {{"DIR20", "-q", "--help", "-x"}, std::string(cleanup::HelpText())},
      {{"-z", "DIR20", "--version", "--help"}, "dravelt 1.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // Each command line is run with standard output redirected and without, as the text has to
    // arrive the same way in both.
    for (const bool redirected : {true, false}) {
      EXPECT_EQ(RunArguments(c.arguments, redirected), 0);
      EXPECT_EQ(Output(), c.output);
      EXPECT_EQ(testsupport::StderrText(), "");
      EXPECT_EQ(Text(12, 1, 80), std::string(80, ' ')) << "no title screen";
    }
  }
  // The comparisons above take HelpText itself as the expected output and would not notice a
  // passage missing from it. These phrases pin the content while the wording around them stays
  // free.
  for (const char* part : {"Usage: dravelt", "-q, --quiet", "-n, --dry-run", "-s, --summary", "NAME:LINE:TEXT",
                           "lines removed", "current directory", "Invalid data", "line feed alone", "CR LF",
                           "dravelt: NAME: REASON (error N)", "Exit status", "unknown option"}) {
    EXPECT_NE(cleanup::HelpText().find(part), std::string_view::npos) << part;
  }
  // Some of the runs name DIR20 beside the option; a backup would show that work on it had begun.
  EXPECT_FALSE(Exists("DIR20.BAK"));
}

TEST_F(CommandLineRun, StatusesAndStreamsOfTheCommandLines) {
  Write("LIST", "DIR21\r\n");
  // Files with the names of options tell the two readings apart: -x alone is refused with status
  // 2, while -- -x finds this file and cleans it.
  Write("-x", "keep\r\n");
  Write("--help", "keep\r\n");
  // This text and the next are given to SetEndingLine, so they belong on standard error and end in
  // a line feed alone, unlike the CR LF of the screen texts.
  const std::string refusedX = "dravelt: unknown option '-x'\nTry 'dravelt --help'.\n";
  const std::string noName = "dravelt: no listing named\nTry 'dravelt --help'.\n";
  const struct {
    Names arguments;
    // One failed name is enough for 1, even when the run goes on: DIR20 NOSUCH DIR21 still cleans
    // DIR21 and says "Bye!".
    int status;
    std::string output;  // exact, or empty with `shown` the texts in this order
    // A single name is shown upper-cased, so -- -x gives -X, while several are shown as given, so
    // DIR20 -- -x gives -x. The farewell differs too: the long row of dots belongs to a single
    // listing.
    std::vector<std::string> shown;
    // Expected under -q as well, since only standard output is discarded. The name keeps the
    // user's spelling, nosuch, even where the window would show it in upper case.
    std::string errors;  // exact
  } cases[] = {
      {{}, 2, kUsage, {}, noName},
      {{""}, 2, kUsage, {}, noName},
      {{"--"}, 2, kUsage, {}, noName},
      {{"-q"}, 2, "", {}, noName},
      {{"-q", ""}, 2, "", {}, noName},
      {{"dir20"}, 0, kDir20Cleaned, {}, ""},
      {{"--", "dir20"}, 0, kDir20Cleaned, {}, ""},
      {{"dir20", "--"}, 0, kDir20Cleaned, {}, ""},
      {{"-q", "dir20"}, 0, "", {}, ""},
      {{"dir20", "--quiet"}, 0, "", {}, ""},
      {{"-x"}, 2, "", {}, refusedX},
      {{"DIR20", "-x"}, 2, "", {}, refusedX},
      {{"-q", "DIR20", "--force"}, 2, "", {}, "dravelt: unknown option '--force'\nTry 'dravelt --help'.\n"},
      {{"DIR20", "DIR21"}, 0, "", {"Backing up DIR20......", "Backing up DIR21......", "Bye!\r\n"}, ""},
      {{"DIR20", "-q", "DIR21"}, 0, "", {}, ""},
      {{"dir21", "@LIST", "DIR20"}, 0, "",
       {"Backing up dir21......", "Backing up DIR21......", "Backing up DIR20......", "Bye!\r\n"}, ""},
      {{"--", "-x"}, 0, "", {"Backing up -X......   Done!", "Bye!.....................\r\n"}, ""},
      {{"DIR20", "--", "-x"}, 0, "", {"Backing up DIR20......", "Backing up -x......   Done!", "Bye!\r\n"}, ""},
      {{"./--help"}, 0, "", {"Backing up ./--HELP......   Done!", "Bye!.....................\r\n"}, ""},
      {{"DIR20", "NOSUCH", "DIR21"}, 1, "",
       {"Backing up DIR20......", "Backing up NOSUCH......File not found\r\n", "Backing up DIR21......", "Bye!\r\n"},
       "dravelt: NOSUCH: file not found (error 2)\n"},
      {{"-q", "nosuch"}, 1, "", {}, "dravelt: nosuch: file not found (error 2)\n"},
      {{"DIR20", "@"}, 1, "", {"Backing up DIR20......", "An error has occured. Error  52 ", "Bye!\r\n"},
       "dravelt: no list file named (error 52)\n"},
      {{"@nolist"}, 1, "", {"An error has occured. Error  53 " + std::string(10, ' ')},
       "dravelt: nolist: list file not found (error 53)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // Earlier rows have already cleaned DIR20. Without its marker line back, the next row could
    // not report one removed line.
    Write("DIR20", kDir20);
    EXPECT_EQ(RunArguments(c.arguments, true), c.status);
    const std::string output = Output();
    // A row with neither texts nor output demands that nothing at all was written, as for -q and
    // for a refused option.
    if (c.shown.empty()) {
      EXPECT_EQ(output, c.output);
    }
    // Each search starts behind the text found before it, so the texts must come in the order
    // listed. A missing one leaves the position alone, and the rest are still looked for.
    size_t from = 0;
    for (const std::string& text : c.shown) {
      const size_t at = output.find(text, from);
      EXPECT_NE(at, std::string::npos) << text << " in\n" << output;
      if (at != std::string::npos) from = at + text.size();
    }
    // Nothing may follow the last text, and padding counts: the message for error 53 has 32
    // characters and then 10 blanks up to the next print zone, so the row has to list those
    // blanks.
    if (!c.shown.empty()) {
      EXPECT_EQ(from, output.size()) << "the output ends with the last text";
    }
    EXPECT_EQ(testsupport::StderrText(), c.errors);
  }
  // The only line of -x has no marker, so cleaning leaves the text as it was. The backups below
  // are what proves that -x and --help were taken as listings; either letter case of their names
  // will do.
  EXPECT_EQ(Read("-x"), "keep\r\n");
  EXPECT_TRUE(Exists("-X.BAK") || Exists("-x.BAK"));
  EXPECT_TRUE(Exists("./--HELP.BAK") || Exists("--help.BAK"));
}

// A refused option and the usage text touch nothing and draw nothing but
// what they always drew.
TEST_F(CommandLineRun, AnUnknownOptionTouchesNothingAndDrawsNothing) {
  // The option is tried behind the listing too: the whole command line is planned before any work
  // starts, so DIR20 must be untouched although it comes first.
  for (const Names& arguments : {Names{"--force", "DIR20"}, Names{"DIR20", "--force"}, Names{"-q", "-x"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(RunArguments(arguments, false), 2);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(Text(12, 1, 80), std::string(80, ' ')) << "no title screen";
    EXPECT_EQ(Read("DIR20"), kDir20);
    EXPECT_FALSE(Exists("DIR20.BAK"));
    EXPECT_FALSE(Exists("--force.BAK"));
  }
}

TEST_F(CommandLineRun, SeveralNamesAreCleanedAsTheyStandWithoutTheirBackups) {
  // A text of its own, so that a backup left in place can be told from one newly made.
  Write("DIR20.BAK", "an old backup\r\n");
  // Differs from DIR20 in its text as well as in case, so the checks show which of the two files a
  // name led to.
  Write("dir20", "lower case\r\nUploaded by: Y\r\n");
  EXPECT_EQ(RunArguments({"dir20", "DIR20", "DIR20.BAK"}), 0);
  EXPECT_EQ(Read("dir20"), "lower case\r\n") << "not upper-cased: the file of that spelling";
  EXPECT_EQ(Read("DIR20"), "keep\r\n");
  EXPECT_EQ(Read("DIR20.BAK"), "keep\r\nFILE Uploaded by: X\r\n") << "made by DIR20, not cleaned itself";
  // This file could only come from cleaning DIR20.BAK as a listing.
  EXPECT_FALSE(Exists("DIR20.BAK.BAK"));
  // The first name's line has moved up a row to make room for the second's. Columns 3 to 24 hold
  // exactly the 22 characters of the text.
  EXPECT_EQ(Text(8, 3, 24), "Backing up dir20......");
  EXPECT_EQ(Text(9, 3, 24), "Backing up DIR20......");
  // The blank after "Bye!" matters: a run with a single listing has a dot there.
  EXPECT_EQ(Text(20, 1, 5), "Bye! ") << "the farewell of list-file mode";
  // SayBye prints on row 20 and ends the line, which leaves the cursor one row below.
  EXPECT_EQ(CursorRow(), 21);
}

}  // namespace
}  // namespace cleanuptest
