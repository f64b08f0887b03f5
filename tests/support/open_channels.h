// Channels a test left open, forgotten without asking anything of the host
// (the test's file system may already be gone); the handles behind them are
// closed with the test's host.
#pragma once

namespace testsupport {

void ForgetOpenChannels();

}  // namespace testsupport
