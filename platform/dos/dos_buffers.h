// The layer's disk cache: read-ahead for handles opened for reading, and
// write-behind into disk space reserved beforehand for handles that write.
//
// Every answer stays as with write-through: a read request gets the bytes a
// host read would give, a write request is only accepted into the buffer
// when the space for it is reserved (otherwise it goes through to the host,
// after the waiting bytes), and every request that could see the file
// (a cut, a read, the stamps, a close, an open of the same file) finds the
// waiting bytes written out first. An environment that offers no read-ahead
// and cannot reserve space keeps every request one host call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/dos/dos_handles.h"

namespace platform::dos::buffers {

// A read request, as Env().Read answers it (-1 with *error on failure).
ssize_t Read(handles::HandleRecord& record, void* buffer, size_t count, int* error);

// A write request of at least one byte, as Env().Write answers it: the
// count taken, a short count when the disk is full, -1 with *error.
ssize_t Write(handles::HandleRecord& record, const void* bytes, size_t count, int* error);

// Writes the waiting bytes out: 0, or -1 with *error. After a write-out
// that lost bytes, every later one fails the same way.
int Flush(handles::HandleRecord& record, int* error);

// Flush, then gives back the space reserved past the end of the file (a
// failure to give it back is no failure).
int Settle(handles::HandleRecord& record, int* error);

// A file (device, inode) is about to get another handle or to be made anew:
// every handle already on it writes out, drops what it read ahead, and buffers
// no more. A failing write-out fails that handle's next requests.
void StopBufferingFile(uint64_t device, uint64_t inode);

}  // namespace platform::dos::buffers
