/*
 * Keeps the routine in an atomic pointer, so a handler that interrupts a change loads either the
 * old or the new one.
 */
#include "platform/process/signal_cleanup.h"

#include <atomic>

namespace platform::process {
namespace {

std::atomic<SignalCleanup> installedCleanup{nullptr};

}  // namespace

void SetSignalCleanup(SignalCleanup cleanup) { installedCleanup.store(cleanup); }

void RunSignalCleanup() {
  if (const SignalCleanup cleanup = installedCleanup.load()) cleanup();
}

}  // namespace platform::process
