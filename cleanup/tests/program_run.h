// Runs the whole program in-process, in a temporary working directory, on
// the in-memory display, and gives the exit status.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scoped_host.h"
#include "tests/support/screen_dump.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace cleanuptest {

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs dravelt with `arguments` as its command line; stdout as a console
  // unless `redirected`.
  int Run(std::string_view arguments, bool redirected = false);
  // Runs dravelt with each of `arguments` as one argument of its command line.
  int RunArguments(const std::vector<std::string>& arguments, bool redirected = false);
  // What the last run wrote to standard output.
  static std::string Output();

  std::string File(std::string_view name) const { return dir_.File(name); }
  void Write(std::string_view name, std::string_view bytes) const { testsupport::WriteFileBytes(File(name), bytes); }
  std::string Read(std::string_view name) const { return testsupport::ReadFileBytes(File(name)); }
  bool Exists(std::string_view name) const { return testsupport::FileExists(File(name)); }
  void SetModificationTime(std::string_view name, long seconds, long nanoseconds) const;
  struct timespec ModificationTime(std::string_view name) const;

  // Cells of page 0 (1-based rows and columns).
  static std::string Text(int row, int fromColumn, int toColumn) { return testsupport::RowText(row, fromColumn, toColumn); }
  // True when every cell of the span has `attribute`.
  static bool AttributesAre(int row, int fromColumn, int toColumn, uint8_t attribute);
  static int CursorRow();
  static int CursorColumn();

 private:
  testsupport::ScratchWorkingDirectory dir_;
  std::optional<testsupport::ScopedHost> runHost_;
};

}  // namespace cleanuptest
