#include "files/channel_io.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/channel_failure.h"
#include "base/raised_error.h"

namespace files {
namespace {

// The bytes a line reader treats one by one: carriage return, line feed,
// NUL and the Ctrl-Z that ends the data. All lie below 0x20, so one compare
// lets every printable byte through.
bool IsLineByte(uint8_t byte) {
  return byte < 0x20 && (byte == 0x0D || byte == 0x0A || byte == 0x00 || byte == kCtrlZ);
}

// The first byte from `from` on that IsLineByte, or `to`. Lines are long and
// such bytes rare, so sixteen bytes are looked at in one step where the
// processor allows it.
const uint8_t* SkipPlainBytes(const uint8_t* from, const uint8_t* to) {
#if defined(__SSE2__)
  const __m128i carriageReturn = _mm_set1_epi8(0x0D);
  const __m128i lineFeed = _mm_set1_epi8(0x0A);
  const __m128i nul = _mm_setzero_si128();
  const __m128i ctrlZ = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  while (to - from >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, lineFeed)),
                                      _mm_or_si128(_mm_cmpeq_epi8(bytes, nul), _mm_cmpeq_epi8(bytes, ctrlZ)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
    from += 16;
  }
#endif
  while (from != to && !IsLineByte(*from)) ++from;
  return from;
}

// One write request; 0 when every byte was written, else the number to raise.
int16_t WriteRequest(ChannelRecord& record, const void* bytes, uint16_t count) {
  ForgetHardwareFailure();
  const platform::dos::Answer answer = platform::dos::Write(record.handle, bytes, count);
  if (const int16_t hardware = TakeHardwareFailureNumber(); hardware != 0) return hardware;
  if (answer.failed) return FailedWriteNumber();
  if (answer.value < count) return error_number::kDiskFull;
  return 0;
}

// The block reads of the run so far, on every channel: each block read is
// told from every other by its number.
uint64_t blocksRead = 0;

}  // namespace

bool ReadNextBlock(ChannelRecord& record) {
  const platform::dos::Answer answer = ChannelRequest(
      [&] { return platform::dos::Read(record.handle, record.buffer.data(), kBlockSize); });
  if (answer.failed) RaiseError(RefusedRequestNumber());
  record.fill = answer.value;
  record.blockRead = ++blocksRead;
  record.position = 0;
  if (record.fill == 0) record.moreData = false;
  return record.moreData;
}

int ReadByteSlowly(ChannelRecord& record) {
  if (!record.moreData) return kEndOfData;
  if (record.position == record.fill && !ReadNextBlock(record)) return kEndOfData;
  const uint8_t byte = record.buffer[record.position++];
  if (byte == kCtrlZ) {
    PutBackByte(record);
    record.moreData = false;
    return kEndOfData;
  }
  return byte;
}

std::string_view PlainRun(const ChannelRecord& record) {
  const uint8_t* start = record.buffer.data() + record.position;
  const uint8_t* end = record.buffer.data() + record.fill;
  const uint8_t* stop = SkipPlainBytes(start, end);
  return {reinterpret_cast<const char*>(start), static_cast<size_t>(stop - start)};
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
