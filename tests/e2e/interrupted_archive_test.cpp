// End to end with the built program under strace: a run over two listings in
// one directory ended by SIGTERM after the first listing was replaced, while
// the directory sync that makes its rename lasting still waits for the
// second listing's. The signal's handler must make that sync before the
// process ends, so the replaced listing is on disk whatever the status.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_path.h"
#include "tests/support/started_run.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kUploader = "Uploaded by: SYSOP\r\n";

std::string Listing(int entries) {
  std::string text;
  for (int entry = 0; entry < entries; ++entry) {
    text += "F" + std::to_string(entry) + ".ZIP 1\r\n";
    text += kUploader;
  }
  return text;
}

std::string Cleaned(int entries) {
  std::string text;
  for (int entry = 0; entry < entries; ++entry) text += "F" + std::to_string(entry) + ".ZIP 1\r\n";
  return text;
}

// The first process strace started: the program it traces.
pid_t TracedChild(pid_t tracer) {
  const std::string path = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::ifstream children(path);
    pid_t child = 0;
    if (children >> child && child > 0) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

template <typename Condition>
bool WaitUntil(Condition condition) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(InterruptedArchive, TheSignalMakesTheWaitingDirectorySyncBeforeTheRunEnds) {
  const std::string strace = testsupport::ToolOnPath("strace");
  ASSERT_FALSE(strace.empty()) << "strace is installed by scripts/ensure-tools";
  testsupport::TempDir directory;
  testsupport::WriteFileBytes(directory.File("ONE"), Listing(50));
  // About 4 MB, every read of it slowed: its backup copy takes seconds.
  testsupport::WriteFileBytes(directory.File("TWO"), Listing(200'000));
  const std::string log = directory.File("strace.log");

  // -y names each descriptor's file, so the directory's sync shows its path.
  // A leak check cannot run in a traced process (a sanitizer build would end
  // with its error instead of the program's status).
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  const std::string noLeakCheck =
      "ASAN_OPTIONS=" + std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") + ":detect_leaks=0";
  testsupport::StartedRun run(strace,
                              directory.path(),
                              {"-f", "-qq", "-y", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                               "env", "DRAVELT_FAULTS=buffered,slowread:1:60@TWO", noLeakCheck, DRAVELT_FAULTS_BINARY,
                               "-q", "ONE", "TWO"});
  ASSERT_GT(run.pid(), 0);
  const pid_t program = TracedChild(run.pid());
  ASSERT_GT(program, 0);
  // ONE replaced, TWO's backup being copied into its temporary file (named
  // TWO.BAK only once whole and synced): ONE's rename waits for TWO's
  // backup's directory sync, which comes only after the copy.
  ASSERT_TRUE(WaitUntil([&] {
    return testsupport::ReadFileBytes(directory.File("ONE")) == Cleaned(50) &&
           !testsupport::TemporaryFilesIn(directory.path()).empty();
  }));
  ASSERT_FALSE(testsupport::FileExists(directory.File("TWO.BAK"))) << "TWO's copy ended before the signal";
  ::kill(program, SIGTERM);
  const testsupport::FinishedRun finished = run.Wait();
  EXPECT_EQ(finished.status, 128 + SIGTERM) << finished.errors;

  const std::vector<std::string> calls = LinesOf(testsupport::ReadFileBytes(log));
  const std::string directorySync = "<" + directory.path() + ">) = 0";
  size_t renamed = calls.size();
  size_t signalled = calls.size();
  for (size_t at = 0; at < calls.size(); ++at) {
    if (renamed == calls.size() && Contains(calls[at], "rename") && Contains(calls[at], "\"ONE\"")) renamed = at;
    if (Contains(calls[at], "--- SIGTERM")) signalled = at;
  }
  std::string shown;
  for (const std::string& call : calls) shown += call + "\n";
  SCOPED_TRACE(shown);
  ASSERT_LT(renamed, signalled) << "ONE was renamed into place before the signal";
  bool syncedBeforeSignal = false;
  for (size_t at = renamed + 1; at < signalled; ++at) {
    syncedBeforeSignal = syncedBeforeSignal || (Contains(calls[at], "fsync(") && Contains(calls[at], directorySync));
  }
  ASSERT_FALSE(syncedBeforeSignal) << "the directory sync was to wait for TWO's backup";
  bool syncedAfterSignal = false;
  for (size_t at = signalled + 1; at < calls.size(); ++at) {
    syncedAfterSignal = syncedAfterSignal || (Contains(calls[at], "fsync(") && Contains(calls[at], directorySync));
  }
  EXPECT_TRUE(syncedAfterSignal) << "the handler did not sync the directory ONE was renamed in";

  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("ONE")), Cleaned(50));
  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("ONE.BAK")), Listing(50));
  EXPECT_EQ(testsupport::ReadFileBytes(directory.File("TWO")), Listing(200'000));
  EXPECT_TRUE(testsupport::TemporaryFilesIn(directory.path()).empty());
}

}  // namespace
