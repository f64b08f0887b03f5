// A host of its own for a test: made fresh, installed while the scope
// lives, and the one it replaced put back afterwards. The test runner
// (test_main.cpp) gives every test one; a test that needs another kind of
// host changes this one (CurrentTestHost()) or opens a ScopedHost of its own.
//
// A test host starts as the program would on a machine whose standard
// output is not a terminal: the real file system, the display in memory
// only, retrace delays that do not sleep, and standard output kept in
// memory (StdoutText()), standard error too (StderrText()).
#pragma once

#include <memory>
#include <string>

#include "platform/host/host.h"
#include "tests/requests/request_counts.h"

namespace testsupport {

class ScopedHost {
 public:
  ScopedHost();
  ~ScopedHost();
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

  platform::Host& host() { return *host_; }
  // Puts a fresh host in this one's place (for the cases of a table that
  // each want a host of their own).
  void Renew();
  // What the program wrote to standard output (flushed first).
  const std::string& StdoutText();
  void ClearStdout();
  // What the process end wrote to standard error.
  const std::string& StderrText() const;

 private:
  std::unique_ptr<platform::Host> FreshHost();

  std::unique_ptr<platform::Host> host_;
  std::string stdout_;
  std::string stderr_;
  platform::Host* previous_;
};

// A fresh display on the current host (blank, standard state, delays that
// do not sleep), the rest of the host as it is.
void FreshDisplay();

// The innermost ScopedHost.
ScopedHost& CurrentTestHost();
// What the program wrote to standard output on the current test host.
const std::string& StdoutText();
void ClearStdout();
// What the process end wrote to standard error on the current test host.
const std::string& StderrText();

}  // namespace testsupport
