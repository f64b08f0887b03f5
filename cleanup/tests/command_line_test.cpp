// The command line: options alone, "--", one argument as the command tail,
// several arguments as names cleaned one by one.
#include "cleanup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleanup/tests/program_run.h"

namespace cleanuptest {
namespace {

using cleanup::CommandAction;
using Names = std::vector<std::string>;

TEST(CommandLinePlan, OptionsAloneEndOfOptionsAndNames) {
  const struct {
    Names arguments;
    CommandAction action;
    std::string tail;
    Names names;
  } cases[] = {
      {{}, CommandAction::CleanTail, "", {}},
      {{"dir20"}, CommandAction::CleanTail, "dir20", {}},
      {{"  @list "}, CommandAction::CleanTail, "  @list ", {}},
      {{""}, CommandAction::CleanTail, "", {}},
      {{"--help"}, CommandAction::ShowHelp, "", {}},
      {{"-h"}, CommandAction::ShowHelp, "", {}},
      {{"--version"}, CommandAction::ShowVersion, "", {}},
      {{"./--help"}, CommandAction::CleanTail, "./--help", {}},
      {{"-x"}, CommandAction::CleanTail, "-x", {}},
      {{"--"}, CommandAction::CleanTail, "", {}},
      {{"--", "-x"}, CommandAction::CleanTail, "-x", {}},
      {{"--", "--help"}, CommandAction::CleanTail, "--help", {}},
      {{"--", "a", "b"}, CommandAction::CleanNames, "", {"a", "b"}},
      {{"--help", "x"}, CommandAction::CleanNames, "", {"--help", "x"}},
      {{"a", "--"}, CommandAction::CleanNames, "", {"a", "--"}},
      {{"dir20", "DIR21"}, CommandAction::CleanNames, "", {"dir20", "DIR21"}},
      {{"A", "@list", "B"}, CommandAction::CleanNames, "", {"A", "@list", "B"}},
      {{"A", "", "B", ""}, CommandAction::CleanNames, "", {"A", "B"}},
      {{" a ", "b"}, CommandAction::CleanNames, "", {" a ", "b"}},
      {{"", ""}, CommandAction::CleanNames, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const cleanup::CommandPlan plan = cleanup::PlanCommandLine(c.arguments);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.tail, c.tail);
    EXPECT_EQ(plan.names, c.names);
  }
}

TEST(CommandLinePlan, TheBackupNameOfAnotherArgumentIsSkipped) {
  const struct {
    Names arguments;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(cleanup::PlanCommandLine(c.arguments).names, c.names);
  }
}

// Whole runs in-process with standard output redirected: exit status and
// what reached standard output.
class CommandLineRun : public ProgramRun {
 protected:
  void SetUp() override {
    ProgramRun::SetUp();
    Write("DIR20", "keep\r\nFILE Uploaded by: X\r\n");
    Write("DIR21", "one\r\n");
  }
};

const std::string kCredits = std::string(18, ' ') + "Strips the uploader lines from file listings.\r\n" +
                             std::string(26, ' ') + "(555)-010-0142 (555)010-0143\r\n";

TEST_F(CommandLineRun, HelpAndVersionWriteTheirTextOnlyAndTouchNothing) {
  const struct {
    Names arguments;
    std::string output;
  } cases[] = {
      {{"--help"}, std::string(cleanup::HelpText())},
      {{"-h"}, std::string(cleanup::HelpText())},
      {{"--version"}, "dravelt 1.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    for (const bool redirected : {true, false}) {
      EXPECT_EQ(RunArguments(c.arguments, redirected), 0);
      EXPECT_EQ(Output(), c.output);
      EXPECT_EQ(Text(12, 1, 80), std::string(80, ' ')) << "no title screen";
    }
  }
  EXPECT_NE(cleanup::HelpText().find("Usage: dravelt"), std::string_view::npos);
  EXPECT_NE(cleanup::HelpText().find("Exit status"), std::string_view::npos);
  EXPECT_FALSE(Exists("DIR20.BAK"));
}

TEST_F(CommandLineRun, StatusesAndOutputOfTheRunModes) {
  Write("LIST", "DIR21\r\n");
  Write("-x", "keep\r\n");
  Write("--help", "keep\r\n");
  const std::string usage = kCredits +
                            "Invalid command line parameter\r\n"
                            "Example: DRAVELT C:\\PCB\\GEN\\DIR20\r\n"
                            "Example: DRAVELT @FILENAME\r\n";
  const struct {
    Names arguments;
    int status;
    std::vector<std::string> shown;  // in this order in the output
    std::string ending;
  } cases[] = {
      {{}, 2, {}, usage},
      {{""}, 2, {}, usage},
      {{"--"}, 2, {}, usage},
      {{"dir20"}, 0, {"Backing up DIR20......   Done!"}, "Bye!.....................\r\n"},
      {{"DIR20", "DIR21"}, 0, {"Backing up DIR20......", "Backing up DIR21......"}, "Bye!\r\n"},
      {{"dir21", "@LIST", "DIR20"}, 0, {"Backing up dir21......", "Backing up DIR21......", "Backing up DIR20......"},
       "Bye!\r\n"},
      {{"--", "-x"}, 0, {"Backing up -X......   Done!"}, "Bye!.....................\r\n"},
      {{"./--help"}, 0, {"Backing up ./--HELP......   Done!"}, "Bye!.....................\r\n"},
      {{"DIR20", "NOSUCH", "DIR21"}, 1, {"Backing up DIR20......", "Backing up NOSUCH......File not found"}, "not found\r\n"},
      {{"DIR20", "@"}, 1, {"Backing up DIR20......", "An error has occured. Error  52 "}, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(RunArguments(c.arguments, true), c.status);
    const std::string output = Output();
    size_t from = 0;
    for (const std::string& text : c.shown) {
      const size_t at = output.find(text, from);
      EXPECT_NE(at, std::string::npos) << text << " in\n" << output;
      if (at != std::string::npos) from = at + text.size();
    }
    EXPECT_TRUE(output.ends_with(c.ending)) << output;
  }
  EXPECT_EQ(Read("-x"), "keep\r\n");
  EXPECT_TRUE(Exists("-X.BAK") || Exists("-x.BAK"));
  EXPECT_TRUE(Exists("./--HELP.BAK") || Exists("--help.BAK"));
}

TEST_F(CommandLineRun, SeveralNamesAreCleanedAsTheyStandWithoutTheirBackups) {
  Write("DIR20.BAK", "an old backup\r\n");
  Write("dir20", "lower case\r\nUploaded by: Y\r\n");
  EXPECT_EQ(RunArguments({"dir20", "DIR20", "DIR20.BAK"}), 0);
  EXPECT_EQ(Read("dir20"), "lower case\r\n") << "not upper-cased: the file of that spelling";
  EXPECT_EQ(Read("DIR20"), "keep\r\n");
  EXPECT_EQ(Read("DIR20.BAK"), "keep\r\nFILE Uploaded by: X\r\n") << "made by DIR20, not cleaned itself";
  EXPECT_FALSE(Exists("DIR20.BAK.BAK"));
  EXPECT_EQ(Text(8, 3, 24), "Backing up dir20......");
  EXPECT_EQ(Text(9, 3, 24), "Backing up DIR20......");
  EXPECT_EQ(Text(20, 1, 5), "Bye! ") << "the farewell of list-file mode";
  EXPECT_EQ(CursorRow(), 21);
}

TEST_F(CommandLineRun, SeveralNamesStopAtTheFirstFailure) {
  EXPECT_EQ(RunArguments({"DIR20", "NOSUCH", "DIR21"}), 1);
  EXPECT_EQ(Read("DIR20"), "keep\r\n");
  EXPECT_FALSE(Exists("NOSUCH.BAK"));
  EXPECT_EQ(Read("DIR21"), "one\r\n");
  EXPECT_FALSE(Exists("DIR21.BAK")) << "the names after the failure are not touched";
  EXPECT_EQ(Text(20, 1, 4), "    ");
}

}  // namespace
}  // namespace cleanuptest
