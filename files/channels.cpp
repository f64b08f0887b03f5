// WriteLine, the closes, and the start state of the file services.
#include "files/channels.h"

#include <algorithm>
#include <cstring>

#include "files/channel_failure.h"
#include "files/channel_io.h"
#include "files/channel_table.h"
#include "base/raised_error.h"

namespace files {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Adds bytes to the channel's block; a full block is written out before
// the next byte goes in. Each pass fills the block and writes it out, so a
// line that meets the block's end costs one copy on each side of it.
void AppendToBlock(int16_t channel, ChannelRecord& record, std::string_view bytes) {
  size_t room = kBlockSize - record.position;
  while (bytes.size() > room) {
    std::memcpy(record.buffer.data() + record.position, bytes.data(), room);
    record.position = kBlockSize;
    bytes.remove_prefix(room);
    if (const int16_t number = WriteOutBuffer(record); number != 0) {
      // A short write loses the channel; a refused write keeps it.
      if (number == error_number::kDiskFull) CloseAndRelease(channel);
      RaiseError(number);
    }
    room = kBlockSize;
  }
  if (bytes.empty()) return;
  std::memcpy(record.buffer.data() + record.position, bytes.data(), bytes.size());
  record.position = static_cast<uint16_t>(record.position + bytes.size());
}

}  // namespace

void WriteLine(int16_t channel, std::string_view text) {
  ChannelRecord* record = FindChannel(channel);
  if (record == nullptr) RaiseError(error_number::kBadFileNameOrNumber);
  if (record->direction != Direction::Output) RaiseError(error_number::kBadFileMode);
  const size_t room = kBlockSize - record->position;
  if (text.size() + kLineEnd.size() <= room) {
    // The common case: the line and its end fit in the block as it stands.
    uint8_t* const at = record->buffer.data() + record->position;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    std::memcpy(at + text.size(), kLineEnd.data(), kLineEnd.size());
    record->position = static_cast<uint16_t>(record->position + text.size() + kLineEnd.size());
    return;
  }
  AppendToBlock(channel, *record, text);
  AppendToBlock(channel, *record, kLineEnd);
}

void WriteLineWithItsEnd(int16_t channel, std::string_view textWithEnd) {
  ChannelRecord* record = FindChannel(channel);
  if (record == nullptr) RaiseError(error_number::kBadFileNameOrNumber);
  if (record->direction != Direction::Output) RaiseError(error_number::kBadFileMode);
  AppendToBlock(channel, *record, textWithEnd);
}

void CloseFile(int16_t channel) {
  ChannelRecord* record = FindChannel(channel);
  if (record == nullptr) return;
  if (record->direction == Direction::Output) {
    if (const int16_t number = WriteOutBuffer(*record); number != 0) {
      CloseAndRelease(channel);
      RaiseError(number);
    }
  }
  const uint16_t handle = record->handle;
  ReleaseChannel(channel);
  const platform::dos::Answer answer = ChannelRequest([&] { return platform::dos::Close(handle); });
  if (answer.failed) RaiseError(FailedWriteNumber());
}

void CloseAllFiles() {
  // Only an error ends the program with a channel open: a file being
  // replaced keeps its former content instead of the part written so far.
  // A file that was only read, or that has just been given up, leaves
  // nothing unsafe at its close: a failure of that close is not told (the
  // error that ended the run was). A file written as it is (a device, a
  // FIFO) still gets its last block, and a failure there is told.
  for (int16_t channel : OpenChannels()) {
    const ChannelRecord* record = FindChannel(channel);
    if (record == nullptr) continue;
    const bool givenUp = platform::dos::DropReplacement(record->handle);
    if (givenUp || record->direction != Direction::Output) CloseAndRelease(channel);
  }
  for (int16_t channel : OpenChannels()) CloseFile(channel);
  // A backup whose commit is still open is made durable at the latest here.
  const platform::dos::Answer committed = ChannelRequest([] { return platform::dos::CompleteBackupCommit(); });
  platform::dos::ReleaseRewriteLock();
  if (committed.failed) RaiseError(FailedWriteNumber());
}

void StartFileServices() { InstallUsualCriticalErrorHandler(); }

bool ListingReplacedUnconfirmed() { return platform::dos::ListingReplacedUnconfirmed(); }

bool ListingInPlaceNeedsProc() { return platform::dos::ListingInPlaceNeedsProc(); }

}  // namespace files
