// A fresh host for one fuzz input: the real file system unless the target
// names another, the display in memory with delays that do not sleep, and
// standard output thrown away. Installed while it lives.
#pragma once

#include <memory>

#include "platform/host/host.h"

namespace fuzzing {

class FuzzHost {
 public:
  FuzzHost() : host_(std::make_unique<platform::Host>()) {
    host_->display.delaysSleep = false;
    host_->io.stdoutSink = [](std::string_view) { return 0; };
    previous_ = platform::InstallHost(host_.get());
  }
  ~FuzzHost() { platform::InstallHost(previous_); }
  FuzzHost(const FuzzHost&) = delete;
  FuzzHost& operator=(const FuzzHost&) = delete;

  platform::Host& host() { return *host_; }

 private:
  std::unique_ptr<platform::Host> host_;
  platform::Host* previous_;
};

}  // namespace fuzzing
