// A file system that cannot swap two names in one step, as some network
// and older file systems: every exchange answers EINVAL, every other call
// goes on to the environment beneath.
#pragma once

#include <cerrno>
#include <string>

#include "platform/dos/host_fs.h"

namespace platform::testing {

class CannotSwapEnv : public ForwardingEnv {
 public:
  explicit CannotSwapEnv(FileSystemEnv& target) : ForwardingEnv(target) {}

  int Exchangeat(int /*directory*/, const std::string& /*from*/, const std::string& /*to*/, int* error) override {
    *error = EINVAL;
    return -1;
  }
};

}  // namespace platform::testing
