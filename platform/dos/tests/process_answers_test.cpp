// What the DOS layer asks the host about the process itself goes through
// the file-system seam: a new file's mode follows the mask it answers.
#include <sys/stat.h>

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
  platform::CurrentHost().fileSystem = &env;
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

}  // namespace
}  // namespace dostest
