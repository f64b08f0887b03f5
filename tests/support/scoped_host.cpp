#include "tests/support/scoped_host.h"

#include <vector>

#include "platform/dos/dos_handles.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/listing_transaction.h"
#include "platform/process/process.h"
#include "tests/support/caches.h"

namespace testsupport {
namespace {

std::vector<ScopedHost*>& Scopes() {
  static std::vector<ScopedHost*> scopes;
  return scopes;
}

// Handles a test left open are closed on the real file system: the test's
// own environment may already be gone. What still waits in a file's buffer
// goes out through the real file system too: to the same file where the
// test's environment was over the real one, and nowhere for an in-memory
// one (its descriptors are numbers no real descriptor has).
void CloseLeftHandles(platform::Host& host) {
  platform::Host* installed = platform::InstallHost(&host);
  host.fileSystem.Install(platform::PosixEnv(), platform::NoCaches());
  // Nothing half replaced is committed: an open file let go without its
  // close removes its temporary file and closes its descriptor.
  host.dos.handles.clear();
  platform::dos::transaction::End();
  platform::InstallHost(installed);
}

}  // namespace

std::unique_ptr<platform::Host> ScopedHost::FreshHost() {
  auto host = std::make_unique<platform::Host>();
  host->display.delaysSleep = false;
  // The sinks capture the scope, not the host, so a renewed host writes to the same strings.
  host->io.stdoutSink = [this](std::string_view bytes) {
    stdout_.append(bytes);
    return 0;
  };
  host->io.stderrSink = [this](std::string_view bytes) { stderr_.append(bytes); };
  return host;
}

ScopedHost::ScopedHost() : host_(FreshHost()) {
  previous_ = platform::InstallHost(host_.get());
  ResetRequestCounts();  // a host made where an earlier one was starts at 0 too
  Scopes().push_back(this);
}

void ScopedHost::Renew() {
  CloseLeftHandles(*host_);
  std::unique_ptr<platform::Host> fresh = FreshHost();
  // Installed while the old host still lives: the installation completes
  // the old display's pending writes.
  platform::InstallHost(fresh.get());
  host_ = std::move(fresh);
  ResetRequestCounts();
  stdout_.clear();
  stderr_.clear();
}

ScopedHost::~ScopedHost() {
  CloseLeftHandles(*host_);
  Scopes().pop_back();
  platform::InstallHost(previous_);
}

const std::string& ScopedHost::StdoutText() {
  // With its own host installed for the flush, an outer scope can be read while an inner one is
  // current.
  platform::Host* installed = platform::InstallHost(host_.get());
  platform::process::FlushStdout();
  platform::InstallHost(installed);
  return stdout_;
}

void ScopedHost::ClearStdout() {
  // Unflushed bytes go as well, or the next StdoutText() would bring back text from before the
  // clear.
  host_->io.pendingStdout.clear();
  stdout_.clear();
}

const std::string& ScopedHost::StderrText() const { return stderr_; }

void FreshDisplay() {
  platform::video::Display& display = platform::CurrentHost().display;
  display = platform::video::Display();
  display.delaysSleep = false;
}


// Needs at least one live scope, as back() on an empty vector is undefined.
ScopedHost& CurrentTestHost() { return *Scopes().back(); }
const std::string& StdoutText() { return CurrentTestHost().StdoutText(); }
const std::string& StderrText() { return CurrentTestHost().StderrText(); }
void ClearStdout() { CurrentTestHost().ClearStdout(); }

}  // namespace testsupport
