// The common ground of the file-service tests: a fresh temporary directory
// as the working directory, the DOS layer and the file services reset.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>

#include "files/channels.h"
#include "base/raised_error.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_fs.h"
#include "tests/support/open_channels.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"
#include "tests/support/scoped_host.h"

namespace filestest {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { files::StartFileServices(); }

  void TearDown() override { testsupport::ForgetOpenChannels(); }

  std::string File(const std::string& name) const { return dir_.File(name); }
  void Write(const std::string& name, std::string_view bytes) const { testsupport::WriteFileBytes(File(name), bytes); }
  std::string Read(const std::string& name) const { return testsupport::ReadFileBytes(File(name)); }
  bool Exists(const std::string& name) const { return testsupport::FileExists(File(name)); }
  const std::string& DirPath() const { return dir_.path(); }
  std::vector<std::string> TemporaryFiles() const { return testsupport::TemporaryFilesIn(dir_.path()); }

 private:
  testsupport::ScratchWorkingDirectory dir_;
};

// The error number an action raises, 0 when it raises none.
inline int16_t RaisedBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const ErrorNumber& error) {
    return error.number;
  }
  return 0;
}

inline uint64_t Reads() { return testsupport::RequestCount(testsupport::Request::Read); }
inline uint64_t Writes() { return testsupport::RequestCount(testsupport::Request::Write); }

}  // namespace filestest
