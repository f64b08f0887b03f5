// A big listing replaced by its rewrite is released by the host's close in
// the background, so freeing its blocks does not hold up the run; any other
// end of the listing's descriptor is an ordinary close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/dos/testing/fault_env.h"
#include "tests/reliability/whole_run.h"
#include "tests/reliability/without_disk_sync.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uploader_listing.h"
#include "tests/support/working_directory.h"

namespace reliability {
namespace {

using platform::HostCall;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Over 8 MiB even without its uploader lines, a third of its lines uploader lines.
const std::string& BigListing() {
  static const std::string listing = testsupport::UploaderListing(230'000);
  return listing;
}

TEST(ReplacedListing, OnlyABigListingRenamedOverIsReleasedInTheBackground) {
  struct Case {
    const char* name;
    std::string listing;
    bool secondLink;  // rewritten in place: the file keeps its name
    int inBackground;
  };
  const std::string bigWithoutUploaders = testsupport::WithoutUploaderLines(BigListing());
  ASSERT_GT(bigWithoutUploaders.size(), 8u << 20);
  const Case cases[] = {
      {"big, renamed over", BigListing(), false, 1},
      {"small, renamed over", testsupport::UploaderListing(300), false, 0},
      {"big, nothing removed (left as it is)", bigWithoutUploaders, false, 0},
      {"big, rewritten in place", BigListing(), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchWorkingDirectory directory;
    WriteFileBytes("DIR20", c.listing);
    if (c.secondLink) {
      ASSERT_EQ(::link("DIR20", "other-name"), 0);
    }
    WithoutDiskSync disk;
    platform::FaultInjectingEnv counting(disk);
    const RunResult result = RunWholeProgram("DIR20", counting);
    EXPECT_EQ(result.status, 0) << result.escaped;
    EXPECT_EQ(counting.Calls(HostCall::CloseInBackground), c.inBackground);
    EXPECT_EQ(ReadFileBytes("DIR20"), testsupport::WithoutUploaderLines(c.listing));
    EXPECT_EQ(ReadFileBytes("DIR20.BAK"), c.listing);
  }
}

}  // namespace
}  // namespace reliability
