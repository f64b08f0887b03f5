/*
 * Walks the channels listed as open and releases each one in turn.
 */
#include "tests/support/open_channels.h"

#include "files/channel_table.h"

namespace testsupport {

void ForgetOpenChannels() {
  for (int16_t channel : files::OpenChannels()) files::ReleaseChannel(channel);
}

}  // namespace testsupport
