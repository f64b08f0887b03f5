// The real file system without waiting for the disk: every call goes to
// PosixEnv() except fsync, which only checks its descriptor. An in-process
// run cannot see whether data reached the platter anyway; what the sweep
// checks is that the program asks for each commit at the right moment
// (BackupGuard), and thousands of real syncs would make it slow.
#pragma once

#include "platform/dos/host_fs.h"

namespace reliability {

class WithoutDiskSync : public platform::ForwardingEnv {
 public:
  WithoutDiskSync() : ForwardingEnv(platform::PosixEnv()) {}
  int Fsync(int fd, int* error) override;
};

}  // namespace reliability
