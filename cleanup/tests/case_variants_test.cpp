// Listings beside other files whose names differ only in case: a list item
// names one file, and its backup goes where that file's lookup leads.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "cleanup/tests/program_run.h"

namespace cleanuptest {
namespace {

using Files = std::map<std::string, std::string>;

constexpr const char* kListing = "keep\r\nUploaded by: x\r\n";
constexpr const char* kCleaned = "keep\r\n";

struct CaseVariant {
  const char* label;
  Files before;  // besides the list file
  Files after;   // every file afterwards, besides the list file
};

class CaseVariants : public ProgramRun, public ::testing::WithParamInterface<CaseVariant> {
 protected:
  Files FilesInDirectory() const {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(File(""))) {
      const std::string name = entry.path().filename();
      if (name != "LIST") files[name] = Read(name);
    }
    return files;
  }
};

void PrintTo(const CaseVariant& c, std::ostream* os) { *os << c.label; }

TEST_P(CaseVariants, TheItemsFileAndItsBackupAreTheOnesItsNameLeadsTo) {
  const CaseVariant& c = GetParam();
  for (const auto& [name, content] : c.before) Write(name, content);
  Write("LIST", "dir20\r\n");
  ASSERT_EQ(Run("@LIST"), 0);
  EXPECT_EQ(FilesInDirectory(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, CaseVariants,
    ::testing::Values(
        // The item names dir20 exactly: its backup is dir20.BAK, made as
        // spelled; DIR20 and its backup are another listing's.
        CaseVariant{"exact name beside a case variant with a backup",
                    {{"DIR20", "upper"}, {"dir20", kListing}, {"DIR20.BAK", "upper backup"}},
                    {{"DIR20", "upper"}, {"dir20", kCleaned}, {"DIR20.BAK", "upper backup"}, {"dir20.BAK", kListing}}},
        CaseVariant{"exact name, only another case's backup",
                    {{"dir20", kListing}, {"DIR20.BAK", "other backup"}},
                    {{"dir20", kCleaned}, {"DIR20.BAK", "other backup"}, {"dir20.BAK", kListing}}},
        // The item finds DIR20 only ignoring case: its backup is spelled as
        // the listing is, and a backup name in another case is reused.
        CaseVariant{"found ignoring case, backup of that case reused",
                    {{"DIR20", kListing}, {"DIR20.BAK", "old backup"}},
                    {{"DIR20", kCleaned}, {"DIR20.BAK", kListing}}},
        CaseVariant{"found ignoring case, backup in a third case reused",
                    {{"DIR20", kListing}, {"Dir20.bak", "old backup"}},
                    {{"DIR20", kCleaned}, {"Dir20.bak", kListing}}},
        CaseVariant{"found ignoring case, no backup yet",
                    {{"DIR20", kListing}},
                    {{"DIR20", kCleaned}, {"DIR20.BAK", kListing}}}),
    [](const auto& testInfo) {
      std::string name;
      for (const char* p = testInfo.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace cleanuptest
