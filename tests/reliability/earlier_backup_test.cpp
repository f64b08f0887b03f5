// A run that fails after its rewrite has begun to differ from the listing,
// beside a backup from an earlier run: where the listing is left as it was
// (its replacement dropped), the earlier backup is back at its name, whatever
// block the rewrite had reached; where the listing was rewritten in place and
// already written to, the new backup (the listing as the run found it) stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "tests/reliability/file_state.h"
#include "tests/reliability/hostile_env.h"
#include "tests/reliability/whole_run.h"
#include "tests/reliability/without_disk_sync.h"
#include "tests/support/caches.h"
#include "tests/support/screen_dump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace reliability {
namespace {

using platform::HostCall;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const std::string kEarlier = "an earlier backup, with the lines that run removed\r\nUploaded by: someone\r\n";

// Many lines, an uploader line near the start (the rewrite's first change),
// and one more line at the end.
std::string ListingEndingWith(const std::string& lastLine) {
  std::string listing = "FILE0.ZIP  1  A file\r\nUploaded by: someone\r\n";
  for (int line = 1; line < 600; ++line) listing += "FILE" + std::to_string(line) + ".ZIP  12345  A file\r\n";
  return listing + lastLine + "\r\n";
}

std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

class EarlierBackup : public ::testing::Test {
 protected:
  testsupport::ScratchWorkingDirectory directory_;
};

TEST_F(EarlierBackup, AFailureAtALateBlockPutsItBackUnlessTheListingWasWrittenInPlace) {
  const std::string tooLong = ListingEndingWith(std::string(40000, 'x'));
  const std::string plain = ListingEndingWith("LAST.ZIP  1  The last file");
  const struct {
    const char* what;
    std::string listing;
    bool inPlace;
    std::function<void(HostileEnv&)> fault;  // none: the listing itself fails the run
  } cases[] = {
      {"a line too long at the end", tooLong, false, nullptr},
      {"EIO at the rewrite's tenth write", plain, false,
       [](HostileEnv& env) {
         env.FailWhen(
             [writes = 0](HostCall call, const std::string& path, size_t) mutable {
               return call == HostCall::Write && FileNameOf(path).starts_with(".dravelt-") && ++writes == 10;
             },
             EIO);
       }},
      {"in place, a line too long at the end", tooLong, true, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    for (const char* name : {"DIR20", "DIR20.BAK", "SECOND"}) ::unlink(name);
    WriteFileBytes("DIR20", test.listing);
    WriteFileBytes("DIR20.BAK", kEarlier);
    if (test.inPlace) {
      ASSERT_EQ(::link("DIR20", "SECOND"), 0);
    }
    WithoutDiskSync disk;
    HostileEnv env(disk);
    if (test.fault) test.fault(env);
    const RunResult result = RunWholeProgram("DIR20", env, platform::NoCaches());
    EXPECT_EQ(result.status, 1) << result.escaped << testsupport::ScreenText();
    EXPECT_TRUE(testsupport::TemporaryFilesIn(".").empty()) << "a hidden file was left";
    if (test.inPlace) {
      EXPECT_EQ(ReadFileBytes("DIR20.BAK"), test.listing) << "written in place: the new backup stays";
    } else {
      EXPECT_EQ(ReadFileBytes("DIR20"), test.listing) << "the listing is as it was";
      EXPECT_EQ(ReadFileBytes("DIR20.BAK"), kEarlier) << "the earlier backup is back";
    }
  }
}

}  // namespace
}  // namespace reliability
