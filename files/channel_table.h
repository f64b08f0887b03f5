// The program-wide table of channels 1-255 and the record of each open one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace files {

inline constexpr int16_t kFirstChannel = 1;
inline constexpr int16_t kLastChannel = 255;
inline constexpr uint16_t kBlockSize = 512;

enum class Direction { Input, Output };

struct ChannelRecord {
  Direction direction = Direction::Input;
  uint16_t handle = 0;
  std::string path;                         // as resolved at the open
  bool identityKnown = false;
  platform::dos::FileIdentity identity;     // device and inode of the open file
  std::array<uint8_t, kBlockSize> buffer{};
  uint16_t fill = 0;                        // input: bytes the last read gave
  uint64_t blockRead = 0;                   // input: which of the run's block reads gave them (0: none yet)
  uint16_t position = 0;                    // input: next byte; output: bytes waiting
  bool moreData = false;                    // input: cleared for good at the end of the data
  bool cutPending = false;                  // output: the file is still to be cut to zero length
};

// The record of an open channel, nullptr for a closed or invalid channel.
ChannelRecord* FindChannel(int16_t channel);
// Puts a new record on a closed channel 1-255.
void InstallChannel(int16_t channel, std::unique_ptr<ChannelRecord> record);
// Frees the channel and its record (its handle is not touched).
void ReleaseChannel(int16_t channel);
// The open channels, lowest first.
std::vector<int16_t> OpenChannels();

}  // namespace files
