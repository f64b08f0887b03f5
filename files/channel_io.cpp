#include "files/channel_io.h"

#include "files/channel_failure.h"
#include "files/error_number.h"

namespace files {
namespace {

constexpr int16_t kDiskFull = 61;

// Reads the next block; false at the end of the data.
bool FillBuffer(ChannelRecord& record) {
  const platform::dos::Answer answer = ChannelRequest(
      [&] { return platform::dos::Read(record.handle, record.buffer.data(), kBlockSize); });
  if (answer.failed) RaiseError(RefusedRequestNumber());
  record.fill = answer.value;
  record.position = 0;
  if (record.fill == 0) record.moreData = false;
  return record.moreData;
}

// One write request; 0 when every byte was written, else the number to raise.
int16_t WriteRequest(ChannelRecord& record, const void* bytes, uint16_t count) {
  ForgetHardwareFailure();
  const platform::dos::Answer answer = platform::dos::Write(record.handle, bytes, count);
  if (const int16_t hardware = TakeHardwareFailureNumber(); hardware != 0) return hardware;
  if (answer.failed) return RefusedRequestNumber();
  if (answer.value < count) return kDiskFull;
  return 0;
}

}  // namespace

int ReadByte(ChannelRecord& record) {
  if (!record.moreData) return kEndOfData;
  if (record.position == record.fill && !FillBuffer(record)) return kEndOfData;
  const uint8_t byte = record.buffer[record.position++];
  if (byte == kCtrlZ) {
    PutBackByte(record);
    record.moreData = false;
    return kEndOfData;
  }
  return byte;
}

void PutBackByte(ChannelRecord& record) {
  if (record.position > 0) --record.position;
}

int16_t WriteOutBuffer(ChannelRecord& record) {
  if (record.cutPending) {
    record.cutPending = false;
    // A write of no bytes cuts the file at the current place: its start.
    if (const int16_t number = WriteRequest(record, record.buffer.data(), 0); number != 0) return number;
  }
  if (record.position > 0) {
    if (const int16_t number = WriteRequest(record, record.buffer.data(), record.position); number != 0) return number;
    record.position = 0;
  }
  return 0;
}

void CloseAndRelease(int16_t channel) {
  if (ChannelRecord* record = FindChannel(channel)) {
    platform::dos::Close(record->handle);
    ForgetHardwareFailure();
    ReleaseChannel(channel);
  }
}

}  // namespace files
