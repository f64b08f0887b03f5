// The byte level of the channels: input bytes taken from 512-byte blocks,
// output bytes gathered into 512-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/channel_table.h"

namespace files {

inline constexpr int kEndOfData = -1;
// The bytes the text rules give a meaning of their own.
inline constexpr uint8_t kCarriageReturn = 0x0D;
inline constexpr uint8_t kLineFeed = 0x0A;
inline constexpr uint8_t kNul = 0x00;
inline constexpr uint8_t kCtrlZ = 0x1A;

// The next byte of an input channel, or kEndOfData. Reads a new block when
// the buffer is used up; a Ctrl-Z ends the data for good. A refused read
// raises 70 or 75 and leaves the channel open. ReadByteSlowly is the whole
// rule; ReadByte takes the common case in line.
int ReadByteSlowly(ChannelRecord& record);
inline int ReadByte(ChannelRecord& record) {
  // Most bytes come from the current block and are no Ctrl-Z: no call for them.
  if (record.position < record.fill && record.moreData) {
    const uint8_t byte = record.buffer[record.position];
    if (byte != kCtrlZ) {
      ++record.position;
      return byte;
    }
  }
  return ReadByteSlowly(record);
}
// Reads the channel's next block into its buffer, its place at the block's
// start, as ReadByte does when the block is used up: false at the end of the
// data, and a refused read raises as there.
bool ReadNextBlock(ChannelRecord& record);
// Hands the byte just read out again at the next ReadByte.
inline void PutBackByte(ChannelRecord& record) {
  if (record.position > 0) --record.position;
}

// The unread bytes of the current input block before the first carriage
// return, line feed, NUL or Ctrl-Z (the bytes a line reader must look at one
// by one). Reads no new block.
std::string_view PlainRun(const ChannelRecord& record);
// Takes `count` bytes of the current block as read.
inline void SkipBytes(ChannelRecord& record, size_t count) {
  record.position = static_cast<uint16_t>(record.position + count);
}

// Writes the waiting bytes of an output channel to its file, cutting the
// file to zero length first at its first write-out. Gives 0 when done, else
// the error number to raise: 61 for a short write, 70 or 75 for a refused
// write, or a device failure's number. The channel is left as it is.
int16_t WriteOutBuffer(ChannelRecord& record);

// Closes a channel's handle whatever happens, forgetting any failure, and
// releases the channel: the clean-up before a write or close failure is raised.
void CloseAndRelease(int16_t channel);

}  // namespace files
