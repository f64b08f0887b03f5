// Common ground of the DOS layer tests: a fresh temporary directory as the
// working directory and the layer reset before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/host_fs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"

namespace dostest {

class DosTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  void Write(const std::string& name, std::string_view bytes) const { testsupport::WriteFileBytes(File(name), bytes); }
  std::string Read(const std::string& name) const { return testsupport::ReadFileBytes(File(name)); }
  bool Exists(const std::string& name) const { return testsupport::FileExists(File(name)); }
  void MakeDirectory(const std::string& name) const { ASSERT_EQ(::mkdir(File(name).c_str(), 0755), 0); }
  const std::string& DirPath() const { return dir_.path(); }

 private:
  testsupport::ScratchWorkingDirectory dir_;
};

// The handle of a successful request (fails the test otherwise).
inline uint16_t Succeeded(platform::dos::Answer answer) {
  EXPECT_FALSE(answer.failed) << "request failed with " << answer.value;
  return answer.value;
}

// The whole content readable from a handle, in requests of `chunk` bytes.
inline std::string ReadAll(uint16_t handle, uint16_t chunk = 512) {
  std::string content;
  std::string buffer(chunk, '\0');
  for (;;) {
    const platform::dos::Answer answer = platform::dos::Read(handle, buffer.data(), chunk);
    EXPECT_FALSE(answer.failed);
    if (answer.failed || answer.value == 0) return content;
    content.append(buffer.data(), answer.value);
  }
}

}  // namespace dostest
