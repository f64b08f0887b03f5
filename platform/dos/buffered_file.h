// One open file with the disk cache of its own: it owns its descriptor and
// its buffer. A file read reads ahead; a file written lets its bytes wait in
// disk space reserved beforehand (where the file system cannot reserve, it
// writes through). Every host call goes through the seam it was given.
//
// Every answer stays as with write-through:
//  - a read gets the bytes a host read would give;
//  - a write is taken into the buffer only when the space for it is
//    reserved, so a full disk shows at the write that meets it;
//  - every other call on the file first settles it (Settle): its waiting
//    bytes are written out and the space reserved past the end of the file
//    is given back. A write-out that loses bytes fails that call and every
//    later one on the file but its close (which closes it and fails too).
// Bytes written to a regular file start on their way to the disk every few
// megabytes (the writeback's start), so a later sync of a big file has
// little left to wait for. A start that fails for a reason other than an
// unsupported call is answered by the file's next StartWriteback, Sync or
// Close, the calls that would have met it.
//
// What a file is (read or written, regular or not, its block) its maker
// says, from the fstat it made after the open, before the first call on it;
// until then (or when it cannot say) the file passes every call through.
//
// Each file knows only itself. Where its owner has the same file open
// through another descriptor too, the owner says when that one changes it
// (ReadAheadIsStale) and settles it before the other reads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/dos/descriptor.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/request_copy.h"

namespace platform {

// Bytes read ahead in one host read: a few hundred 512-byte blocks.
inline constexpr size_t kReadAheadBytes = 128 * 1024;
// Bytes written to a file between two starts of its writeback.
inline constexpr uint64_t kWritebackStepBytes = 16 * 1024 * 1024;

// What the file is, as its maker knows it.
struct FileShape {
  bool forWriting = false;  // opened for writing (alone or with reading)
  bool regular = false;     // a regular file: only those are buffered
  off_t blockSize = 4096;   // the file system's block (st_blksize)
};

// How much a file may buffer.
struct BufferingSizes {
  size_t readAheadBytes = 0;  // 0: reads go straight through
  bool writeBehind = false;   // false: writes go straight through
  bool writebackSteps = true;  // false: a written file starts no writeback of its own
};

// The sizes the installed host gives the files of the DOS layer (defined by
// the host, platform/host/host.cpp).
const BufferingSizes& InstalledBuffering();

class BufferedFile {
 public:
  // None: no descriptor.
  BufferedFile() = default;
  // Takes `descriptor`, whose host offset is `offset`; `host` must outlive
  // the file.
  BufferedFile(FileSystemEnv& host, dos::Descriptor descriptor, const FileShape& shape, const BufferingSizes& sizes,
               off_t offset = 0);
  // The same over the installed host's file system (platform::Env(), asked
  // at each call: a test may put other layers in place between two runs),
  // with the sizes the host gives.
  BufferedFile(dos::Descriptor descriptor, const FileShape& shape);
  // A descriptor whose shape is told later (TakeShape): until then it passes through.
  explicit BufferedFile(dos::Descriptor descriptor);
  // A file still open is settled and closed; what fails then is not told
  // (a caller that wants to know closes it first).
  ~BufferedFile();
  // The file moved from holds nothing after (no bytes to hand out or room to take).
  BufferedFile(BufferedFile&& other) noexcept { *this = std::move(other); }
  // Closes what it held first, as Reset does.
  BufferedFile& operator=(BufferedFile&& other) noexcept;

  int Fd() const { return descriptor_.Get(); }
  bool IsOpen() const { return descriptor_.IsOpen(); }
  const FileShape& Shape() const { return shape_; }
  // What the open found the file to be, told before the first call on it.
  void TakeShape(const FileShape& shape);
  // Nothing waits to be written and no space is reserved past its end: a
  // call made on its descriptor outside the file sees what it wrote.
  bool Settled() const { return waitingBytes_ == 0 && !reserved_; }
  // Settles and closes it; what fails is not told (nothing it wrote is
  // kept: a file given up, or one only read).
  void Reset();

  // The file as the host has it, its waiting bytes not yet among it: where
  // the host offset stands, how many calls that change the file (writes,
  // reservations, cuts) it has made so far, and an fstat that settles
  // nothing (it fails, as every call does, once bytes were lost).
  off_t HostOffset() const { return hostOffset_; }
  uint64_t HostChanges() const { return hostChanges_; }
  int HostStat(struct stat* info, int* error);
  // Forgets the bytes waiting to be written, as if never written (the
  // owner found the file changed by another program under them).
  void DropWaiting();
  // Bytes written to it were lost on their way to the host: every call but
  // the close fails with that errno.
  bool LostWrites() const { return lost_ != 0; }

  // The host calls of the file, with the answers of write-through.
  ssize_t Read(void* buffer, size_t count, int* error) {
    return HandOutAhead(buffer, count) ? static_cast<ssize_t>(count) : ReadStepwise(buffer, count, error);
  }
  ssize_t Write(const void* bytes, size_t count, int* error) {
    return TakeBehind(bytes, count) ? static_cast<ssize_t>(count) : WriteStepwise(bytes, count, error);
  }
  // The short ways of a read and a write, one bounds check and one copy
  // (inline: each request of the copy and of the rewrite is one): `count`
  // bytes (not 0) handed out of those read ahead when they hold them whole,
  // or taken into the buffer when it and the space reserved have room for
  // them whole, with no host call; false, and nothing done, otherwise.
  // (count - 1: nothing, to read or write, goes the long way, which may
  // have a host call to make.)
  bool HandOutAhead(void* buffer, size_t count) {
    if (count - 1 >= aheadAtOnceEnd_ - aheadPosition_) return false;
    const uint8_t* from = ahead_.get() + aheadPosition_;
    aheadPosition_ += count;
    CopyRequestBytes(buffer, from, count);
    return true;
  }
  bool TakeBehind(const void* bytes, size_t count) {
    if (count - 1 >= behindAtOnceEnd_ - waitingBytes_) return false;
    uint8_t* to = behind_.get() + waitingBytes_;
    waitingBytes_ += count;
    CopyRequestBytes(to, bytes, count);
    return true;
  }
  off_t Seek(off_t offset, int whence, int* error);
  int Stat(struct stat* info, int* error);
  int Truncate(off_t length, int* error);
  int Sync(int* error);
  int StartWriteback(int* error);
  // Closes the descriptor in every case; -1 when the close failed or bytes
  // written to the file were lost.
  int Close(int* error);
  // The same, with the last reference dropped in the background.
  int CloseInBackground(int* error);

  // What comes before every other call on the file: the waiting bytes
  // written out, the space reserved past the end given back. 0, or -1 with
  // *error when bytes written to the file were lost (now or before).
  int Settle(int* error);
  // Writes out what waits and answers the errno of a write-out that lost
  // bytes (0: every byte written reached the file).
  int WrittenOut();
  // Another descriptor of the same file changed it: what was read ahead is
  // not read again (the host offset is put back at the next read or seek).
  void ReadAheadIsStale();
  // Gives the descriptor up without closing it and without a host call:
  // what waits in the buffer is dropped (settle first to keep it).
  int Release();

 private:
  class NotesWhatGoesAtOnce;

  // The long ways, out of line so the short ones stay short where inlined.
  [[gnu::noinline]] ssize_t ReadStepwise(void* buffer, size_t count, int* error);
  [[gnu::noinline]] ssize_t WriteStepwise(const void* bytes, size_t count, int* error);
  // Sets what a read and a write may take at once from what the file holds
  // now; every member but the two short ways ends with it.
  void NoteWhatGoesAtOnce();
  size_t AheadAtOnceEnd() const;
  size_t BehindAtOnceEnd() const;
  // Room in the buffer for `bytes` waiting bytes (their copy kept).
  void MakeRoomFor(size_t bytes);
  bool MayReadAhead() const;
  bool MayWriteBehind() const;
  bool ReserveUpTo(off_t end);
  ssize_t WriteThrough(const void* bytes, size_t count, int* error);
  void StartWritebackStep();
  // 0, or -1 with *error: the failure of an earlier writeback step, answered once.
  int TakeWritebackError(int* error);
  ssize_t ReadAhead(uint8_t* buffer, size_t count, int* error);
  // Puts the host offset back before the bytes read ahead and not handed
  // out, and forgets them.
  int DropStaleReadAhead(int* error);
  int WriteOut(int* error);
  void GiveBackReservation();
  // A close's work before the descriptor is closed.
  int SettleForClose(int* error);

  FileSystemEnv& Host() const { return host_ != nullptr ? *host_ : Env(); }

  FileSystemEnv* host_ = nullptr;  // nullptr: the installed host's
  dos::Descriptor descriptor_;
  FileShape shape_;
  BufferingSizes sizes_;
  off_t hostOffset_ = 0;  // the host's file offset of the descriptor

  // Read ahead: bytes [aheadPosition_, aheadFill_) of `ahead_` are the next
  // ones to hand out; the host offset stands after the last of them.
  std::unique_ptr<uint8_t[]> ahead_;
  size_t aheadPosition_ = 0;
  size_t aheadFill_ = 0;
  bool aheadStale_ = false;  // another descriptor changed the file since
  // Where the bytes a read may take from `ahead_` as they stand, with
  // nothing else to look at, end: at `aheadFill_`, or at `aheadPosition_`
  // (none) while they are stale or the file has lost writes.
  size_t aheadAtOnceEnd_ = 0;

  // Written behind: the first `waitingBytes_` of `behind_` (room for
  // `behindCapacity_`) wait to go to the host at `hostOffset_`, always inside
  // space reserved beforehand. The buffer grows as the vector it was did, by
  // doubling up to the size of a write-out, so a small file takes little.
  std::unique_ptr<uint8_t[]> behind_;
  size_t behindCapacity_ = 0;
  size_t waitingBytes_ = 0;
  // How far the waiting bytes may grow by writes with no host call and
  // nothing else to look at: inside the buffer, before the next write-out
  // and inside the space reserved; `waitingBytes_` (no further) where the
  // file writes through.
  size_t behindAtOnceEnd_ = 0;
  bool cannotReserve_ = false;      // the file system cannot reserve: write through
  bool reserved_ = false;           // space may be reserved past the end of the file
  bool reservationFailed_ = false;  // a failed one may have taken blocks past reservedEnd_
  off_t reservedEnd_ = 0;
  off_t lastReservation_ = 0;  // length of the last reservation (they grow)
  int lost_ = 0;               // errno of a write-out that lost bytes
  uint64_t hostChanges_ = 0;   // host calls made that change the file

  // Writeback started in steps: bytes written since the last start, and the
  // errno of a start that failed, kept for the call that would meet it.
  uint64_t writtenSinceWriteback_ = 0;
  bool stepsUnsupported_ = false;
  int writebackError_ = 0;
};

}  // namespace platform
