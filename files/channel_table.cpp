/*
 * Keeps the open channels in one array indexed by channel number, where a null slot means closed.
 */
#include "files/channel_table.h"

namespace files {
namespace {

// Slot n holds channel n; slot 0 is never used.
std::array<std::unique_ptr<ChannelRecord>, kLastChannel + 1> channels;

bool IsValidChannel(int16_t channel) { return channel >= kFirstChannel && channel <= kLastChannel; }

}  // namespace

ChannelRecord* FindChannel(int16_t channel) {
  return IsValidChannel(channel) ? channels[static_cast<size_t>(channel)].get() : nullptr;
}

// The index is not checked here and a record already in the slot would be destroyed, so the caller
// first makes sure the number is valid and the channel closed.
void InstallChannel(int16_t channel, std::unique_ptr<ChannelRecord> record) {
  channels[static_cast<size_t>(channel)] = std::move(record);
}

void ReleaseChannel(int16_t channel) {
  if (IsValidChannel(channel)) channels[static_cast<size_t>(channel)].reset();
}

// The list is a copy of the numbers, so a caller may close channels while walking it.
std::vector<int16_t> OpenChannels() {
  std::vector<int16_t> open;
  for (int16_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    if (channels[static_cast<size_t>(channel)]) open.push_back(channel);
  }
  return open;
}

}  // namespace files
