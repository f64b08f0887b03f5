// What an open for reading admits: regular files, FIFOs and sockets for a
// channel, regular files only for a copy; and when a link at a listing's
// name is followed.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dos/tests/dos_fixture.h"
#include "platform/host/host.h"
#include "tests/support/scoped_host.h"

namespace dostest {
namespace {

namespace dos = platform::dos;

using Sources = DosTest;

constexpr uid_t kNobody = 65534;

// A Unix socket bound at `path`, closed with the test.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// Every open for reading of each kind of file: what a copy's open and a
// channel's open answer. None of them may wait.
TEST_F(Sources, ACopyReadsOnlyRegularFilesAChannelAlsoStreams) {
  Write("plain", "text");
  ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0644), 0);
  MakeDirectory("folder");
  ASSERT_EQ(::symlink("/dev/zero", File("zero").c_str()), 0);
  ASSERT_EQ(::symlink("plain", File("link").c_str()), 0);
  BoundSocket socket(File("socket"));
  ASSERT_TRUE(socket.bound());
  struct Case {
    const char* name;
    bool copyAdmitted;
    bool channelAdmitted;
  };
  const Case cases[] = {
      {"plain", true, true},       {"link", true, true},        {"fifo", false, true},
      {"folder", false, false},    {"zero", false, false},      {"/dev/null", false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const dos::Answer copy = dos::OpenSource(test.name, dos::kAccessRead | dos::kShareDenyWrite);
    EXPECT_EQ(copy.failed, !test.copyAdmitted);
    if (copy.failed) {
      EXPECT_EQ(copy.value, 5);
    } else {
      dos::Close(copy.value);
    }
    // A FIFO without a writer would be waited for: give it one.
    int writer = -1;
    if (std::string(test.name) == "fifo") {
      writer = ::open(File("fifo").c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_EQ(::write(writer, "x", 1), 1);
    }
    const dos::Answer channel = dos::Open(test.name, dos::kAccessRead);
    EXPECT_EQ(channel.failed, !test.channelAdmitted);
    if (channel.failed) {
      EXPECT_EQ(channel.value, 5);
    } else {
      dos::Close(channel.value);
    }
    if (writer >= 0) ::close(writer);
  }
  // A socket on disk cannot be opened by name: refused like the others.
  for (const dos::Answer refused : {dos::OpenSource("socket", dos::kAccessRead), dos::Open("socket", dos::kAccessRead)}) {
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.value, 5);
  }
  EXPECT_EQ(Read("plain"), "text");
}

// Standard input that is a socket is read through /dev/stdin as a channel
// reads a FIFO; a copy still refuses it.
TEST_F(Sources, StandardInputThatIsASocketIsReadByItsName) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::write(pair[0], "DIR20\n", 6), 6);
  ::shutdown(pair[0], SHUT_WR);
  const int savedInput = ::dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(::dup2(pair[1], STDIN_FILENO), STDIN_FILENO);
  const dos::Answer copy = dos::OpenSource("/dev/stdin", dos::kAccessRead);
  const dos::Answer channel = dos::Open("/dev/stdin", dos::kAccessRead);
  std::string content = channel.failed ? "" : ReadAll(channel.value);
  if (!channel.failed) dos::Close(channel.value);
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_TRUE(copy.failed);
  EXPECT_EQ(copy.value, 5);
  ASSERT_FALSE(channel.failed) << channel.value;
  EXPECT_EQ(content, "DIR20\n");
}

// A FIFO read on a channel blocks like a file: it waits for a writer that
// comes later and then gives everything the writer sends.
TEST_F(Sources, AFifoIsReadWholeFromAWriterThatComesLater) {
  ASSERT_EQ(::mkfifo(File("names").c_str(), 0644), 0);
  const std::string sent = std::string(70000, 'n') + "\r\n";
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int fd = ::open(File("names").c_str(), O_WRONLY);
    for (size_t done = 0; fd >= 0 && done < sent.size();) {
      const ssize_t put = ::write(fd, sent.data() + done, sent.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    ::close(fd);
  });
  const uint16_t handle = Succeeded(dos::Open("names", dos::kAccessRead));
  EXPECT_EQ(ReadAll(handle), sent);
  dos::Close(handle);
  writer.join();
}

// Before the run may wait for a stream's writer (its open, each read), the
// host's hook runs (the presenter shows the picture as it stands then); a
// regular file is never waited for.
int inputWaits = 0;

TEST_F(Sources, TheRunSaysWhenItMayWaitForAStreamsWriter) {
  Write("plain", "DIR20\r\n");
  ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0644), 0);
  platform::CurrentHost().io.beforeInputWait = [] { ++inputWaits; };
  struct Case {
    const char* name;
    bool waitsAnnounced;
  };
  for (const Case& test : {Case{"plain", false}, Case{"fifo", true}}) {
    SCOPED_TRACE(test.name);
    inputWaits = 0;
    const int writer = ::open(File("fifo").c_str(), O_RDWR | O_NONBLOCK);  // data there, no wait
    ASSERT_EQ(::write(writer, "DIR20\r\n", 7), 7);
    const uint16_t handle = Succeeded(dos::Open(test.name, dos::kAccessRead));
    const int afterOpen = inputWaits;
    char buffer[16];
    EXPECT_EQ(Succeeded(dos::Read(handle, buffer, sizeof buffer)), 7);
    dos::Close(handle);
    ::close(writer);
    EXPECT_EQ(afterOpen, test.waitsAnnounced ? 1 : 0) << "the open waits for a writer";
    EXPECT_EQ(inputWaits, test.waitsAnnounced ? 2 : 0) << "and so may the read";
  }
}

// Whether a link at the listing's name is followed depends on who owns it.
// Other owners need root to be made.
TEST_F(Sources, ALinkIsFollowedOnlyWhenItsOwnerIsThisUserOrTheTargets) {
  Write("target", "content");
  ASSERT_EQ(::symlink("target", File("own").c_str()), 0);
  const dos::Answer own = dos::OpenSource("own", dos::kAccessRead);
  ASSERT_FALSE(own.failed);
  EXPECT_EQ(ReadAll(own.value), "content");
  dos::Close(own.value);
  if (::geteuid() != 0) GTEST_SKIP() << "links of another owner need root";

  struct Case {
    const char* label;
    uid_t linkOwner;
    uid_t targetOwner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link to this user's file", kNobody, 0, false},
      {"another user's link to that user's file", kNobody, kNobody, true},
      {"this user's link to another user's file", 0, kNobody, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    ::unlink(File("planted").c_str());
    ASSERT_EQ(::symlink("target", File("planted").c_str()), 0);
    ASSERT_EQ(::lchown(File("planted").c_str(), test.linkOwner, test.linkOwner), 0);
    ASSERT_EQ(::chown(File("target").c_str(), test.targetOwner, test.targetOwner), 0);
    const dos::Answer opened = dos::OpenSource("planted", dos::kAccessRead);
    EXPECT_EQ(opened.failed, !test.followed);
    if (opened.failed) {
      EXPECT_EQ(opened.value, 5);
    } else {
      dos::Close(opened.value);
    }
  }
  EXPECT_EQ(Read("target"), "content");
}

// Swaps the link at `name` for a link to `elsewhere` as the layer opens it
// following the link, as another program racing the run could.
class SwapsTheLinkWhileItIsFollowed : public platform::ForwardingEnv {
 public:
  SwapsTheLinkWhileItIsFollowed(std::string name, std::string elsewhere)
      : ForwardingEnv(platform::PosixEnv()), name_(std::move(name)), elsewhere_(std::move(elsewhere)) {}
  int Open(const std::string& path, int flags, mode_t mode, int* error) override {
    if (path.ends_with(name_) && (flags & O_NOFOLLOW) == 0 && !swapped_) {
      swapped_ = true;
      const std::string swap = path + ".swap";
      if (::symlink(elsewhere_.c_str(), swap.c_str()) == 0) ::rename(swap.c_str(), path.c_str());
    }
    return target().Open(path, flags, mode, error);
  }

 private:
  std::string name_;
  std::string elsewhere_;
  bool swapped_ = false;
};

TEST_F(Sources, ALinkSwappedWhileItIsFollowedIsRefused) {
  Write("mine", "mine");
  Write("theirs", "theirs");
  ASSERT_EQ(::symlink("mine", File("listing").c_str()), 0);
  SwapsTheLinkWhileItIsFollowed swapping("listing", "theirs");
  platform::CurrentHost().fileSystem.Install(swapping, platform::ShippedCaches());
  const dos::Answer opened = dos::OpenSource("listing", dos::kAccessRead);
  platform::CurrentHost().fileSystem.Install(platform::PosixEnv(), platform::ShippedCaches());
  EXPECT_TRUE(opened.failed);
  EXPECT_EQ(opened.value, 5);
}

}  // namespace
}  // namespace dostest
