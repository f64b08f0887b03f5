// What the DOS layer asks the host beside its files goes through the
// file-system seam: a new file's mode follows the mask it answers, and a
// temporary file's name comes from its random source.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/dos/tests/dos_fixture.h"
#include "tests/support/scoped_host.h"

namespace dostest {
namespace {

namespace dos = platform::dos;

class WithMask : public platform::ForwardingEnv {
 public:
  WithMask() : ForwardingEnv(platform::PosixEnv()) {}
  mode_t Umask() override { return mask; }
  mode_t mask = 022;
};

using ProcessAnswers = DosTest;

TEST_F(ProcessAnswers, ACreatedFileHasTheModeTheProcessMaskLeaves) {
  const struct {
    mode_t mask;
    uint8_t attribute;  // 0x01: read-only
    mode_t mode;
  } cases[] = {{022, 0, 0644}, {077, 0, 0600}, {002, 0, 0664}, {077, 0x01, 0400}};
  WithMask env;
  platform::CurrentHost().fileSystem.Install(env, platform::ShippedCaches());
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << std::oct << test.mask << " attribute " << int{test.attribute});
    env.mask = test.mask;
    const uint16_t handle = Succeeded(dos::Create("out", test.attribute));
    EXPECT_FALSE(dos::Close(handle).failed);
    struct stat info {};
    ASSERT_EQ(::stat(File("out").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, test.mode);
    ASSERT_EQ(::unlink(File("out").c_str()), 0);
  }
}

// Random bytes that are known beforehand: 00 01 02 ... counting on.
class CountingRandom : public platform::ForwardingEnv {
 public:
  CountingRandom() : ForwardingEnv(platform::PosixEnv()) {}
  ssize_t RandomBytes(void* buffer, size_t count, int*) override {
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) bytes[i] = next_++;
    return static_cast<ssize_t>(count);
  }

 private:
  uint8_t next_ = 0;
};

TEST_F(ProcessAnswers, AFileAtTheFirstTemporaryNameIsLeftAloneAndAnotherNameTaken) {
  Write(".dravelt-0001020304050607", "someone else's");
  CountingRandom env;
  platform::CurrentHost().fileSystem.Install(env, platform::ShippedCaches());
  const uint16_t handle = Succeeded(dos::Create("out", 0));
  EXPECT_TRUE(Exists(".dravelt-08090a0b0c0d0e0f")) << "the second name, while the file is written";
  EXPECT_EQ(dos::Write(handle, "new", 3).value, 3);
  EXPECT_FALSE(dos::Close(handle).failed);
  EXPECT_EQ(Read("out"), "new");
  EXPECT_EQ(Read(".dravelt-0001020304050607"), "someone else's");
  EXPECT_FALSE(Exists(".dravelt-08090a0b0c0d0e0f"));
}

}  // namespace
}  // namespace dostest
