// The process services: command tail, standard output buffering, exit.
#include "platform/process/process.h"
#include "tests/support/scoped_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform::process {
namespace {

TEST(ProcessArguments, JoinedWithSingleBlanks) {
  struct Case {
    std::vector<const char*> argv;
    std::string tail;
  };
  // Blanks inside an argument are neither quoted nor trimmed, so "two words" and "x" join to "two
  // words x". An empty first argument still gets its separator: "" and "b" give " b".
  const Case cases[] = {
      {{"dravelt"}, ""},
      {{"dravelt", "DIR20"}, "DIR20"},
      {{"dravelt", "@list", "more"}, "@list more"},
      {{"dravelt", "two words", "x"}, "two words x"},
      {{"dravelt", "", "b"}, " b"},
      {{"dravelt", "trailing "}, "trailing "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    // Each call clears the tail and the list before filling them, so no case sees the one before
    // it.
    SetArguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(CommandTail(), c.tail);
  }
}

TEST(ProcessArguments, KeptOneByOneAsGiven) {
  const std::vector<const char*> argv = {"dravelt", "", " a b ", "@list", "--"};
  SetArguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"", " a b ", "@list", "--"}));
  // The tail loses the argument borders the list keeps: the empty argument adds only its
  // separator, and " a b " brings its own blanks, hence two blanks before "a" and two after "b".
  EXPECT_EQ(CommandTail(), "  a b  @list --");
}

TEST(ProcessExit, ThrowsTheStatus) {
  try {
    Exit(2);
    FAIL() << "Exit returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 2);
  }
}

TEST(ProcessStdout, TheHostsSinkGetsTheBytesAtEachFlush) {
  std::vector<std::string> flushes;
  // The 0 reports success; any other value would make FlushStdout() throw StdoutFailed and discard
  // later output.
  platform::CurrentHost().io.stdoutSink = [&flushes](std::string_view bytes) {
    flushes.emplace_back(bytes);
    return 0;
  };
  WriteStdout("abc\r\n");
  EXPECT_TRUE(flushes.empty());
  // 5 + 5000 bytes pass the 4096 threshold, and the whole buffer goes out in one call, not cut at
  // 4096.
  WriteStdout(std::string(5000, 'x'));
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0], "abc\r\n" + std::string(5000, 'x'));
  WriteStdout("end");
  FlushStdout();
  // The buffer is empty now, so this flush returns before it reaches the sink.
  FlushStdout();
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[1], "end");
}

// The lines of failures a run went on past: on the terminal the picture is
// drawn on they wait for the end, in order; elsewhere each goes at once,
// after the standard output written before it.
TEST(EndingLines, KeptForThePictureOrWrittenAtOnceInOrder) {
  for (const bool onTheScreen : {true, false}) {
    SCOPED_TRACE(onTheScreen ? "standard error on the screen's terminal" : "standard error elsewhere");
    testsupport::ScopedHost host;
    std::string streams;  // both streams as they are written, "1:" and "2:" before each write
    // Lines are kept only when both flags are set; with this one true, stderrOnTheScreen alone
    // decides the path.
    platform::CurrentHost().io.stdoutIsConsole = true;
    platform::CurrentHost().io.stderrOnTheScreen = onTheScreen;
    platform::CurrentHost().io.stdoutSink = [&streams](std::string_view bytes) {
      streams += "1:" + std::string(bytes);
      return 0;
    };
    platform::CurrentHost().io.stderrSink = [&streams](std::string_view bytes) { streams += "2:" + std::string(bytes); };
    WriteStdout("picture ");
    SetEndingLine("first");
    // Ignored, because the slot stays taken until KeepEndingLine() frees it.
    SetEndingLine("not the first of its name");
    EXPECT_TRUE(KeepEndingLine());
    SetEndingLine("second");
    EXPECT_TRUE(KeepEndingLine());
    SetEndingLine("last");
    // WriteEndingLine() does not flush standard output, so the picture has to go out first. Off
    // the screen, the first KeepEndingLine() has already flushed it.
    FlushStdout();
    WriteEndingLine();
    // The kept lines reach the sink in one call, so they share a single "2:"; written at once,
    // each has its own.
    EXPECT_EQ(streams, onTheScreen ? "1:picture 2:first\nsecond\n2:last\n" : "1:picture 2:first\n2:second\n2:last\n");
  }
}

// Standard output goes to a temporary file for the length of a test.
class RedirectedStdout : public testing::Test {
 protected:
  void SetUp() override {
    // Empties stdio's buffer before descriptor 1 changes, so text printed earlier does not land in
    // the file.
    std::fflush(stdout);
    char name[] = "/tmp/dravelt-stdout-XXXXXX";
    fileDescriptor_ = ::mkstemp(name);
    ASSERT_GE(fileDescriptor_, 0);
    path_ = name;
    savedStdout_ = ::dup(STDOUT_FILENO);
    ::dup2(fileDescriptor_, STDOUT_FILENO);
    platform::CurrentHost().io.stdoutSink = nullptr;  // the process's own standard output
  }
  void TearDown() override {
    // Must come before descriptor 1 is put back, or bytes still pending would reach the real
    // standard output.
    FlushStdout();
    std::fflush(stdout);
    ::dup2(savedStdout_, STDOUT_FILENO);
    ::close(savedStdout_);
    ::close(fileDescriptor_);
    ::unlink(path_.c_str());
  }
  long BytesOnFile() const {
    // The file's size counts only what write(2) delivered, so buffered bytes do not show.
    struct stat status {};
    ::fstat(fileDescriptor_, &status);
    return static_cast<long>(status.st_size);
  }

 private:
  int fileDescriptor_ = -1;
  int savedStdout_ = -1;
  std::string path_;
};

TEST_F(RedirectedStdout, BufferedUntilFourKilobytesThenFlushedWhole) {
  // One byte below the threshold; the "b" then makes 4096, which is enough to flush.
  WriteStdout(std::string(4095, 'a'));
  EXPECT_EQ(BytesOnFile(), 0) << "below the threshold nothing is written";
  WriteStdout("b");
  EXPECT_EQ(BytesOnFile(), 4096);
  WriteStdout("tail");
  EXPECT_EQ(BytesOnFile(), 4096);
  FlushStdout();
  EXPECT_EQ(BytesOnFile(), 4100);
  FlushStdout();
  EXPECT_EQ(BytesOnFile(), 4100) << "an empty flush writes nothing";
}

TEST_F(RedirectedStdout, AProcessWhoseOutputIsAFileHasNoConsoleAndNoTerminal) {
  platform::Host host;
  // Both flags start true, so finding them false shows that the connection cleared them.
  host.io.stdoutIsConsole = true;
  host.terminal.attached = true;
  platform::ConnectToThisProcess(host);
  EXPECT_FALSE(host.io.stdoutIsConsole);
  EXPECT_FALSE(host.terminal.attached);
}

}  // namespace
}  // namespace platform::process
