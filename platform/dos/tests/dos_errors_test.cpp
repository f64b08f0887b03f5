// Host failures through the fault seam: the DOS answer and extended error
// of each errno, device failures through the critical-error handler, and
// short writes on a full disk.
#include <cerrno>
#include <string>

#include "platform/dos/testing/fault_env.h"
#include "platform/dos/tests/dos_fixture.h"
#include "tests/support/caches.h"
#include "tests/support/scoped_host.h"

namespace dostest {
namespace {

namespace dos = platform::dos;
using platform::HostCall;

// Holds the number of handler calls since the last reset, and the arguments of the latest one.
struct HandlerCall {
  int calls = 0;
  uint8_t code = 0;
  bool characterDevice = false;
};
// At namespace scope because the handler is a plain function with no object to write to. It
// outlives a test, so SetUp clears it.
HandlerCall handlerCall;

uint8_t RecordingHandler(uint8_t code, bool characterDevice) {
  // The right side is built from the old count before the assignment, so calls add up while code
  // and device are replaced.
  handlerCall = {handlerCall.calls + 1, code, characterDevice};
  return 0;  // "ignore": the request must fail all the same
}

enum class Step { Open, Create, Read, Write, Cut, Close, GetStamp, SetStamp };

const char* StepName(Step step) {
  // Indexed by the enumerator's value, so these names must stay in the order of Step.
  static const char* const names[] = {"open", "create", "read", "write", "cut", "close", "getstamp", "setstamp"};
  return names[static_cast<int>(step)];
}

// Puts a fault-injecting environment and a recording handler under the layer, so that one chosen
// host call fails and both the answer and the handler's part in it can be checked.
class HostErrors : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    Write("target", "content");
    platform::CurrentHost().fileSystem.Install(env_, platform::NoCaches());
    dos::SetCriticalErrorHandler(RecordingHandler);
    handlerCall = {};
  }

  // The path part of every temporary file a replacement writes.
  static constexpr const char* kTemporary = ".dravelt-";

  // Makes `step` on "target" meet `error` and answers what the layer says.
  dos::Answer Meet(Step step, int error, const std::string& name = "target") {
    // Open and Create meet their fault inside the request itself, so it is set first. Every other
    // step needs a working handle, so its fault is set after the open.
    const HostCall call = HostCallOf(step);
    if (step == Step::Open || step == Step::Create) {
      // A create makes a temporary file beside the name, to replace it at the close.
      env_.FailNth(call, 1, error, step == Step::Create ? kTemporary : name);
      return step == Step::Open ? dos::Open(name, dos::kAccessReadWrite) : dos::Create(name, 0);
    }
    // This handle stays open after each step but Close. Tests that call Meet in a loop renew the
    // host to get rid of it.
    const uint16_t handle = Succeeded(dos::Open(name, dos::kAccessReadWrite));
    if (step == Step::Close) dos::Write(handle, "x", 1);  // so the close commits
    // The fault counts calls from the moment it is set, so 1 means the next matching call,
    // whatever the open did before.
    env_.FailNth(call, 1, error, name);
    char buffer[16] = "abc";
    dos::Stamp stamp;
    switch (step) {
      case Step::Read: return dos::Read(handle, buffer, sizeof buffer);
      case Step::Write: return dos::Write(handle, buffer, 3);
      // A write of no bytes cuts the file at its position, which is how the step reaches
      // Ftruncate.
      case Step::Cut: return dos::Write(handle, buffer, 0);
      case Step::Close: return dos::Close(handle);
      case Step::GetStamp: return dos::GetStamp(handle, stamp);
      // Stands for SetStamp alone: Open and Create have returned above.
      default: return dos::SetStamp(handle, stamp);
    }
  }

  // Names the host call in which each request is made to fail. Close maps to Fsync, the commit,
  // and not to the host's close, which AFailingCloseIsReported covers. Create maps to Openat, the
  // call that makes the temporary file.
  static HostCall HostCallOf(Step step) {
    switch (step) {
      case Step::Open: return HostCall::Open;
      case Step::Create: return HostCall::Openat;
      case Step::Read: return HostCall::Read;
      case Step::Write: return HostCall::Write;
      case Step::Cut: return HostCall::Ftruncate;
      case Step::Close: return HostCall::Fsync;
      case Step::GetStamp: return HostCall::Fstat;
      default: return HostCall::Futimens;
    }
  }

  platform::FaultInjectingEnv env_;
};

struct PlainCase {
  Step step;
  int error;
  uint16_t answer;
  uint16_t extended;
};

// The answer is coarser than the extended error: an open meeting EACCES gives 5 and 5, one meeting
// EBUSY gives 5 and 32, and a create meeting ENOSPC gives 5 and 82.
TEST_F(HostErrors, PlainErrorsGiveTheirAnswerAndExtendedError) {
  const PlainCase cases[] = {
      {Step::Open, ENOENT, 2, 2},          {Step::Open, ENOTDIR, 3, 3},    {Step::Open, ENAMETOOLONG, 3, 3},
      {Step::Open, EACCES, 5, 5},          {Step::Open, EPERM, 5, 5},      {Step::Open, EISDIR, 5, 5},
      {Step::Open, EMFILE, 4, 4},          {Step::Open, ENFILE, 4, 4},     {Step::Open, ETXTBSY, 5, 32},
      {Step::Open, EBUSY, 5, 32},          {Step::Create, ENOSPC, 5, 82},  {Step::Create, EDQUOT, 5, 82},
      {Step::Create, EACCES, 5, 5},        {Step::Create, EMFILE, 4, 4},   {Step::Create, EBUSY, 5, 32},
      {Step::Read, EACCES, 5, 5},          {Step::Write, EPERM, 5, 5},     {Step::Close, EACCES, 5, 5},
      {Step::GetStamp, EPERM, 5, 5},       {Step::SetStamp, EPERM, 5, 5},  {Step::Cut, EPERM, 5, 5},
  };
  for (const PlainCase& test : cases) {
    SCOPED_TRACE(std::string(StepName(test.step)) + " errno " + std::to_string(test.error));
    const dos::Answer answer = Meet(test.step, test.error);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.value, test.answer);
    EXPECT_EQ(dos::ExtendedError(), test.extended);
    // The count is not cleared between cases, so zero here means that no case so far has reached
    // the handler.
    EXPECT_EQ(handlerCall.calls, 0);
    env_.ClearFaults();
    testsupport::CurrentTestHost().Renew();  // closes what the case left open
    // Environment and handler are installed again after the renewal, so that the next case meets
    // its fault and a stray handler call would be recorded.
    platform::CurrentHost().fileSystem.Install(env_, platform::NoCaches());
    dos::SetCriticalErrorHandler(RecordingHandler);
  }
}

// Both opens get the same ENOENT, since the fragment "target" matches both paths. The answer still
// differs: 3 when the directory is missing, 2 when just the file is.
TEST_F(HostErrors, AMissingFileOnAMissingDirectoryIsAPath) {
  for (const char* name : {"nowhere/target", "target"}) {
    SCOPED_TRACE(name);
    env_.FailNth(HostCall::Open, 1, ENOENT, "target");
    const dos::Answer answer = dos::Open(name, dos::kAccessRead);
    EXPECT_EQ(answer.value, name[0] == 'n' ? 3 : 2);
  }
}

struct DeviceCase {
  Step step;
  int error;
  uint8_t code;
};

// The code depends on the step as well as the errno: EIO gives 0x0A for a write or cut, 0x0B for a
// read and 0x0C for the other steps. The answer is 83 in each case, so the table leaves it out.
TEST_F(HostErrors, DeviceFailuresGoToTheHandlerAndFailWith83) {
  const DeviceCase cases[] = {
      {Step::Open, EROFS, 0x00},      {Step::Create, EROFS, 0x00},     {Step::Write, EROFS, 0x00},
      {Step::Open, ENXIO, 0x02},      {Step::Open, ENODEV, 0x02},      {Step::Read, ENOMEDIUM, 0x02},
      {Step::Open, EMEDIUMTYPE, 0x07}, {Step::Write, EIO, 0x0A},       {Step::Cut, EIO, 0x0A},
      {Step::Read, EIO, 0x0B},        {Step::Open, EIO, 0x0C},         {Step::Create, EIO, 0x0C},
      {Step::Close, EIO, 0x0C},       {Step::GetStamp, EIO, 0x0C},     {Step::SetStamp, EIO, 0x0C},
  };
  for (const DeviceCase& test : cases) {
    SCOPED_TRACE(std::string(StepName(test.step)) + " errno " + std::to_string(test.error));
    handlerCall = {};
    const dos::Answer answer = Meet(test.step, test.error);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.value, 83);
    EXPECT_EQ(dos::ExtendedError(), 83);
    // Exactly one call: the handler's 0 leads neither to a second try nor to success.
    EXPECT_EQ(handlerCall.calls, 1);
    EXPECT_EQ(handlerCall.code, test.code);
    EXPECT_FALSE(handlerCall.characterDevice);
    testsupport::CurrentTestHost().Renew();
    platform::CurrentHost().fileSystem.Install(env_, platform::NoCaches());
    dos::SetCriticalErrorHandler(RecordingHandler);
  }
}

TEST_F(HostErrors, TheHandlerLearnsOfACharacterDevice) {
  const uint16_t handle = Succeeded(dos::Open("/dev/null", dos::kAccessWrite));
  env_.FailNth(HostCall::Write, 1, ENXIO, "/dev/null");
  EXPECT_EQ(dos::Write(handle, "x", 1).value, 83);
  EXPECT_EQ(handlerCall.code, 0x02);
  EXPECT_TRUE(handlerCall.characterDevice);
}

// Each fault strikes once, so the third request meets none and succeeds, which shows that the
// earlier failures left nothing behind.
TEST_F(HostErrors, AWorkingDirectoryThatCannotBeReadFailsTheCurrentDirectory) {
  std::string directory;
  env_.FailNth(HostCall::CurrentDirectory, 1, ENOENT);  // removed under the process
  EXPECT_EQ(dos::CurrentDirectory(0, directory).value, 2);
  env_.FailNth(HostCall::CurrentDirectory, 1, EACCES);
  EXPECT_EQ(dos::CurrentDirectory(0, directory).value, 5);
  EXPECT_FALSE(dos::CurrentDirectory(0, directory).failed);
}

TEST_F(HostErrors, TheLastDeviceFailureStaysRecordedUntilForgotten) {
  EXPECT_FALSE(dos::LastDeviceFailure().recorded);
  const uint16_t handle = Succeeded(dos::Open("/dev/null", dos::kAccessWrite));
  env_.FailNth(HostCall::Write, 1, ENXIO, "/dev/null");
  dos::Write(handle, "x", 1);
  env_.FailNth(HostCall::Open, 1, EACCES, "target");
  EXPECT_EQ(dos::Open("target", dos::kAccessRead).value, 5);  // a plain failure leaves the record
  // Taken as a copy, and checked before the record is forgotten. Its code and device flag are
  // those of the failed write, not of the later open.
  const dos::DeviceFailure failure = dos::LastDeviceFailure();
  EXPECT_TRUE(failure.recorded);
  EXPECT_EQ(failure.code, 0x02);
  EXPECT_TRUE(failure.characterDevice);
  dos::ForgetDeviceFailure();
  EXPECT_FALSE(dos::LastDeviceFailure().recorded);
}

TEST_F(HostErrors, WithoutAHandlerADeviceFailureStillFails) {
  dos::SetCriticalErrorHandler(nullptr);
  env_.FailNth(HostCall::Open, 1, EIO, "target");
  const dos::Answer answer = dos::Open("target", dos::kAccessRead);
  EXPECT_TRUE(answer.failed);
  EXPECT_EQ(answer.value, 83);
}

// The handler belongs to the current host: a new one starts with none, although the outer host has
// just been given RecordingHandler.
TEST_F(HostErrors, SetCriticalErrorHandlerGivesBackThePreviousOne) {
  EXPECT_EQ(dos::SetCriticalErrorHandler(nullptr), &RecordingHandler);
  EXPECT_EQ(dos::SetCriticalErrorHandler(RecordingHandler), nullptr);
  testsupport::ScopedHost other;
  EXPECT_EQ(dos::SetCriticalErrorHandler(nullptr), nullptr);
}

// The caller sees a full disk as fewer bytes written than asked, here 0 of 3, and not as a failed
// request.
TEST_F(HostErrors, AFullDiskGivesAShortWriteNotAFailure) {
  for (int error : {ENOSPC, EDQUOT, EFBIG}) {
    SCOPED_TRACE(error);
    const dos::Answer answer = Meet(Step::Write, error);
    EXPECT_FALSE(answer.failed);
    EXPECT_EQ(answer.value, 0);
    testsupport::CurrentTestHost().Renew();
    platform::CurrentHost().fileSystem.Install(env_, platform::NoCaches());
  }
  EXPECT_EQ(Read("target"), "content");
}

TEST_F(HostErrors, AShortHostWriteIsTheAnswerAndTheNewFileIsNeverMade) {
  const uint16_t handle = Succeeded(dos::Create("out", 0));
  // The second write puts down 3 bytes of its 6. The answers are thus 5, 3 and 5: a later write
  // may succeed, but the close still fails because content was lost.
  env_.ShortWriteNth(2, 3, kTemporary);
  EXPECT_EQ(dos::Write(handle, "first", 5).value, 5);
  EXPECT_EQ(dos::Write(handle, "second", 6).value, 3);
  EXPECT_EQ(dos::Write(handle, "third", 5).value, 5);
  EXPECT_TRUE(dos::Close(handle).failed);
  struct stat info;
  // Uses lstat so that a link left under the name would be noticed too.
  EXPECT_NE(::lstat(File("out").c_str(), &info), 0);
}

TEST_F(HostErrors, AFailingCommitStillReleasesTheHandleAndKeepsTheOldFile) {
  const uint16_t handle = Succeeded(dos::Create("target", 0));
  dos::Write(handle, "x", 1);
  // Strikes the commit of the temporary file, before it takes the place of "target". That is why
  // the former content can still be read at the end.
  env_.FailNth(HostCall::Fsync, 1, EIO, kTemporary);
  EXPECT_EQ(dos::Close(handle).value, 83);
  // 6 is the answer for a handle that is not open, so the failed close did release it.
  EXPECT_EQ(dos::Close(handle).value, 6);
  EXPECT_EQ(Read("target"), "content");
}

TEST_F(HostErrors, AFailingCloseIsReported) {
  const uint16_t handle = Succeeded(dos::Open("target", dos::kAccessRead));
  // The file was opened for reading and has nothing to commit, so the failure comes from the
  // host's close itself. The handle is gone afterwards all the same.
  env_.FailNth(HostCall::Close, 1, EIO, "target");
  EXPECT_EQ(dos::Close(handle).value, 83);
  EXPECT_EQ(handlerCall.code, 0x0C);
  EXPECT_EQ(dos::Close(handle).value, 6);
}

TEST_F(HostErrors, TheVersionIsFiveUnlessTheHostSaysOtherwise) {
  EXPECT_EQ(dos::GetVersion().major, 5);
  EXPECT_EQ(dos::GetVersion().minor, 0);
  // The version is kept with the host, so this change does not reach the ScopedHost made below,
  // which starts at 5 again.
  platform::CurrentHost().dos.version = {2, 10};
  EXPECT_EQ(dos::GetVersion().major, 2);
  EXPECT_EQ(dos::GetVersion().minor, 10);
  testsupport::ScopedHost other;
  EXPECT_EQ(dos::GetVersion().major, 5);
}

}  // namespace
}  // namespace dostest
