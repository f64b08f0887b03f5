// One routine that the ending-signal handlers run before the process ends,
// so a layer can take back what a half-finished run would leave on disk.
// The routine runs inside a signal handler: it may only make
// async-signal-safe calls.
#pragma once

namespace platform::process {

using SignalCleanup = void (*)();

// Installs the routine (nullptr: none).
void SetSignalCleanup(SignalCleanup cleanup);
// Runs it, if one is installed (called by the handlers).
void RunSignalCleanup();

}  // namespace platform::process
