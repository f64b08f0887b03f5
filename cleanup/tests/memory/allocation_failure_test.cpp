// Memory that runs out at any allocation of a run: whole runs in-process,
// one allocation failing in each, every allocation in turn. A run never lets
// the failure escape, ends with status 1 and a line on standard error that
// says so, leaves no temporary file, every listing whole (as it was or
// cleaned) with its backup whole, and gives the terminal back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/raised_error.h"
#include "cleanup/process_end.h"
#include "cleanup/tests/memory/failing_allocator.h"
#include "files/channels.h"
#include "platform/dos/host_fs.h"
#include "platform/host/host.h"
#include "platform/process/process.h"
#include "tests/support/open_channels.h"
#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace memorytest {
namespace {

// The real file system without the waits for the disk: hundreds of runs.
class WithoutDiskSync : public platform::ForwardingEnv {
 public:
  WithoutDiskSync() : ForwardingEnv(platform::PosixEnv()) {}
  int Fsync(int, int*) override { return 0; }
};

// A listing with a line near the longest one, lines to keep and to remove.
std::string LongListing() {
  std::string listing;
  for (int line = 0; line < 40; ++line) listing += "FILE" + std::to_string(line) + ".ZIP  12345  A file\r\n";
  listing += std::string(32000, 'L') + "\r\n";
  listing += "FILE.ZIP  Uploaded by: Someone\r\n";
  for (int line = 0; line < 40; ++line) listing += "MORE" + std::to_string(line) + ".ZIP  678  Another\r\n";
  return listing;
}

std::string Cleaned(const std::string& listing) {
  std::string cleaned;
  size_t from = 0;
  while (from < listing.size()) {
    const size_t end = listing.find("\r\n", from) + 2;
    const std::string line = listing.substr(from, end - from);
    if (line.find("Uploaded by:") == std::string::npos) cleaned += line;
    from = end;
  }
  return cleaned;
}

enum class Output { Screen, Terminal, Redirected };

struct Scenario {
  Output output;
  const char* argument;  // one, or several separated by blanks
};

std::vector<std::string> ArgumentsOf(const Scenario& scenario) {
  std::vector<std::string> arguments;
  std::string_view rest = scenario.argument;
  while (!rest.empty()) {
    const size_t blank = std::min(rest.find(' '), rest.size());
    arguments.emplace_back(rest.substr(0, blank));
    rest.remove_prefix(std::min(blank + 1, rest.size()));
  }
  return arguments;
}

std::string ScenarioName(const Scenario& scenario) {
  const std::string output = scenario.output == Output::Screen     ? "Screen"
                             : scenario.output == Output::Terminal ? "Terminal"
                                                                   : "Redirected";
  const std::string what = scenario.argument[0] == '@'     ? "ListFile"
                           : ArgumentsOf(scenario).size() > 1 ? "SeveralNames"
                                                              : "OneListing";
  return output + what;
}

constexpr const char* kEarlierBackup = "an earlier backup\r\n";

class AllocationFailure : public ::testing::TestWithParam<Scenario> {
 protected:
  // One run with the nth allocation failing; false once n is past the
  // run's last allocation (the run then completes).
  bool RunFailingAt(uint64_t n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n);
    for (const auto& [name, listing] : listings_) {
      testsupport::WriteFileBytes(dir_.File(name), listing);
      testsupport::WriteFileBytes(dir_.File(name + ".BAK"), kEarlierBackup);
    }
    testsupport::WriteFileBytes(dir_.File("LIST"), "DIR20, DIR21\r\n");
    testsupport::CurrentTestHost().Renew();
    platform::Host& host = platform::CurrentHost();
    host.fileSystem.Install(env_, platform::ShippedCaches());
    host.io.stdoutIsConsole = GetParam().output != Output::Redirected;
    terminalBytes_.clear();
    if (GetParam().output == Output::Terminal) {
      host.terminal.attached = true;
      host.terminal.ownsProcessEnd = false;
      host.terminal.traits = platform::presenter::TerminalTraits{};
      host.terminal.writer = [this](std::string_view bytes) { terminalBytes_.append(bytes); };
      host.terminal.clock = [] { return uint64_t{0}; };
    }

    // The process as main() runs it, from the arguments on.
    const std::vector<std::string> arguments = ArgumentsOf(GetParam());
    std::vector<const char*> argv = {"dravelt"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    platform::process::SetArguments(static_cast<int>(argv.size()), argv.data());
    int status = -1;
    std::string escaped;
    FailNthAllocation(n);
    try {
      status = cleanup::RunToExitStatus();
    } catch (const std::exception& error) {
      escaped = error.what();
    } catch (...) {
      escaped = "an exception";
    }
    const bool struck = AllocationFailureStruck();
    FailNthAllocation(0);

    EXPECT_EQ(escaped, "") << "the failure escaped the program";
    EXPECT_TRUE(testsupport::TemporaryFilesIn(dir_.path()).empty()) << "a temporary file was left";
    const std::string& line = testsupport::StderrText();
    // Memory for the kept directory listing only (it notes a change the run
    // made) is needed by nothing: the listing is forgotten and the run goes
    // on, to complete as if nothing had failed (checked below).
    const bool absorbed = struck && status == 0 && line.empty();
    if (struck && !absorbed) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(line.rfind("dravelt: ", 0), 0u) << line;
      EXPECT_NE(line.find(" memory"), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(line, "");
    }
    for (const auto& [name, original] : listings_) {
      SCOPED_TRACE(name);
      const std::string listing = testsupport::ReadFileBytes(dir_.File(name));
      const std::string backup = testsupport::ReadFileBytes(dir_.File(name + ".BAK"));
      const std::string cleaned = Cleaned(original);
      EXPECT_TRUE(listing == original || listing == cleaned)
          << "the listing is not whole: " << listing.size() << " bytes; " << line;
      EXPECT_TRUE(backup == kEarlierBackup || backup == original) << "the backup is not whole";
      if (listing == cleaned) {
        EXPECT_EQ(backup, original) << "a cleaned listing without its backup";
      }
      const bool named = GetParam().argument[0] == '@' ||
                         std::find(arguments.begin(), arguments.end(), name) != arguments.end();
      if ((!struck || absorbed) && named) {
        EXPECT_EQ(listing, cleaned);
      }
      if (!named) {
        EXPECT_EQ(listing, original);
      }
    }
    // The duplicator's answer (8) fails its request only: with several
    // names that ends DIR20 alone, and the run goes on to clean DIR21.
    if (arguments.size() > 1 && line.rfind("dravelt: DIR20: insufficient memory (error 8)", 0) == 0) {
      EXPECT_EQ(testsupport::ReadFileBytes(dir_.File("DIR21")), Cleaned(listings_.at("DIR21")));
      ++nameEndedOnly_;
    }
    // A failure on DIR20 either ended that name alone (the run went on to
    // DIR21 and said "Bye!") or, outside a request, the whole run at once.
    if (arguments.size() > 1 && line.rfind("dravelt: DIR20: ", 0) == 0) {
      const bool wentOn = testsupport::ReadFileBytes(dir_.File("DIR21")) == Cleaned(listings_.at("DIR21"));
      const bool bye = GetParam().output == Output::Redirected ? testsupport::StdoutText().find("Bye!") != std::string::npos
                                                               : testsupport::RowText(20, 1, 4) == "Bye!";
      EXPECT_EQ(bye, wentOn);
      ++(wentOn ? failuresPassed_ : runsEnded_);
    }
    if (GetParam().output == Output::Terminal) {
      const size_t hidden = terminalBytes_.rfind("\x1b[?25l");
      const size_t shown = terminalBytes_.rfind("\x1b[?25h");
      EXPECT_TRUE(hidden == std::string::npos || (shown != std::string::npos && shown > hidden))
          << "the terminal's cursor was left hidden";
    }

    // Whatever the run left open must not reach the next one.
    try {
      files::CloseAllFiles();
    } catch (const ErrorNumber&) {
    }
    testsupport::ForgetOpenChannels();
    platform::CurrentHost().fileSystem.Install(platform::PosixEnv(), platform::ShippedCaches());
    return struck;
  }

  testsupport::ScratchWorkingDirectory dir_;
  WithoutDiskSync env_;
  const std::map<std::string, std::string> listings_ = {
      {"DIR20", LongListing()}, {"DIR21", "short\r\nUploaded by: x\r\n"}};
  std::string terminalBytes_;
  int nameEndedOnly_ = 0;   // runs of several names in which the duplicator's answer ended one name only
  int failuresPassed_ = 0;  // failures on DIR20 after which the run went on
  int runsEnded_ = 0;       // failures on DIR20 that ended the run at once
};

TEST_P(AllocationFailure, AtEveryAllocationTheRunEndsCleanlyWithStatus1) {
  uint64_t n = 1;
  while (RunFailingAt(n) && !HasFailure()) ++n;
  EXPECT_GT(n, 20u) << "the run allocates";
  if (ArgumentsOf(GetParam()).size() > 1) {
    EXPECT_GT(nameEndedOnly_, 0) << "no failure met the duplicator";
    EXPECT_GT(failuresPassed_, 0);
    EXPECT_GT(runsEnded_, 0) << "no allocation outside a request failed";
    RecordProperty("failuresPassed", std::to_string(failuresPassed_));
    RecordProperty("runsEndedAtOnce", std::to_string(runsEnded_));
  }
  RecordProperty("allocations", std::to_string(n - 1));
}

INSTANTIATE_TEST_SUITE_P(Runs, AllocationFailure,
                         ::testing::Values(Scenario{Output::Screen, "DIR20"}, Scenario{Output::Terminal, "DIR20"},
                                           Scenario{Output::Redirected, "DIR20"}, Scenario{Output::Screen, "@LIST"},
                                           Scenario{Output::Terminal, "@LIST"}, Scenario{Output::Redirected, "@LIST"},
                                           // A failure that ends one name only lets the run go on.
                                           Scenario{Output::Screen, "DIR20 DIR21"},
                                           Scenario{Output::Redirected, "DIR20 DIR21"}),
                         [](const auto& testInfo) { return ScenarioName(testInfo.param); });

}  // namespace
}  // namespace memorytest
