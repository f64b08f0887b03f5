// The disk cache beneath the DOS requests, as a layer of the file-system
// seam: descriptors of regular files opened for reading read ahead, and
// descriptors opened for writing let their bytes wait in disk space reserved
// beforehand (where the file system cannot reserve, they write through).
//
// Every answer stays as with write-through:
//  - a read gets the bytes a host read would give;
//  - a write is taken into the buffer only when the space for it is
//    reserved, so a full disk shows at the write that meets it;
//  - every other call on a descriptor first settles it: its waiting bytes are
//    written out and the space reserved past the end of the file is given
//    back. A write-out that loses bytes fails that call, and every later
//    call on the descriptor but its close (which closes it and fails too);
//  - a file with more than one descriptor is settled whole: every call on
//    one of them first settles the others too (so a reader sees what another
//    descriptor wrote), and bytes read ahead are given up when another
//    descriptor of the file writes to it or cuts it.
// Bytes written to a regular file start on their way to the disk every few
// megabytes (StartWriteback), so a later fsync of a big file has little left
// to wait for. A start that fails for a reason other than an unsupported call
// is answered by the descriptor's next StartWriteback, Fsync or Close, the
// calls that would have met it.
// What a descriptor is, the layer learns from the fstat that follows its
// open; until then it is passed through as it is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dos/host_fs.h"

namespace platform {

// Bytes read ahead in one host read: a few hundred 512-byte blocks.
inline constexpr size_t kReadAheadBytes = 128 * 1024;
// Bytes written to a file between two starts of its writeback.
inline constexpr uint64_t kWritebackStepBytes = 16 * 1024 * 1024;

class BufferingEnv : public ForwardingEnv {
 public:
  // `readAheadBytes` 0: reads are not buffered; `writeBehind` false: writes
  // are not.
  BufferingEnv(FileSystemEnv& target, size_t readAheadBytes, bool writeBehind);

  // Writes out what waits on `fd` and answers the errno of a write-out that
  // lost bytes written to it (0: every byte written reached the file).
  int LostWrites(int fd);

  // Settles every descriptor (before the layer is taken away).
  void SettleAll();

  int Open(const std::string& path, int flags, mode_t mode, int* error) override;
  int Openat(int directory, const std::string& name, int flags, mode_t mode, int* error) override;
  ssize_t Read(int fd, void* buffer, size_t count, int* error) override;
  ssize_t Write(int fd, const void* buffer, size_t count, int* error) override;
  int Close(int fd, int* error) override;
  int CloseInBackground(int fd, int* error) override;
  int Fstat(int fd, struct stat* info, int* error) override;
  off_t Lseek(int fd, off_t offset, int whence, int* error) override;
  int Ftruncate(int fd, off_t length, int* error) override;
  int Fsync(int fd, int* error) override;
  int Futimens(int fd, const struct timespec times[2], int* error) override;
  int Fchmod(int fd, mode_t mode, int* error) override;
  int Fchown(int fd, uid_t owner, gid_t group, int* error) override;
  int Flock(int fd, int operation, int* error) override;
  int StartWriteback(int fd, int* error) override;
  int Fallocate(int fd, off_t offset, off_t length, int* error) override;
  int Fcntl(int fd, int command, int argument, int* error) override;

 private:
  struct Descriptor {
    bool forWriting = false;
    bool identified = false;  // its first fstat has been seen
    bool regular = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool shared = false;      // the file has had another descriptor
    off_t hostOffset = 0;     // the host's file offset of the descriptor
    // Read ahead: bytes [aheadPosition, aheadFill) of `ahead` are the next
    // ones to hand out; the host offset stands after the last of them.
    std::unique_ptr<uint8_t[]> ahead;
    size_t aheadPosition = 0;
    size_t aheadFill = 0;
    bool aheadStale = false;  // another descriptor changed the file since
    // Written behind: bytes waiting to go to the host at `hostOffset`,
    // always inside space reserved beforehand.
    std::vector<uint8_t> waiting;
    off_t blockSize = 4096;      // the file system's block, from the first fstat
    bool cannotReserve = false;  // the file system cannot reserve: write through
    bool reserved = false;       // space may be reserved past the end of the file
    bool reservationFailed = false;  // a failed one may have taken blocks past reservedEnd
    off_t reservedEnd = 0;
    off_t lastReservation = 0;   // length of the last reservation (they grow)
    int lost = 0;                // errno of a write-out that lost bytes
    // Writeback started in steps: bytes written since the last start, and
    // the errno of a start that failed, kept for the call that would meet it.
    uint64_t writtenSinceWriteback = 0;
    bool stepsUnsupported = false;
    int writebackError = 0;
  };

  Descriptor* Find(int fd);
  void Forget(int fd);
  void Track(int fd, int flags);
  void Identify(int fd, Descriptor& descriptor, const struct stat& info);
  // Identifies a descriptor that is written or read before any fstat of it
  // was seen (a file that is not a regular one, or cannot be examined,
  // is then passed through).
  void IdentifyFirst(int fd, Descriptor& descriptor);
  static bool SameFile(const Descriptor& one, const Descriptor& other);
  // Settles the file's other descriptors (their failures stay with them).
  void SettleOthers(int fd, const Descriptor& descriptor);
  int SettleDescriptor(int fd, Descriptor& descriptor, int* error);
  bool MayReadAhead(const Descriptor& descriptor) const;
  bool MayWriteBehind(const Descriptor& descriptor) const;
  bool ReserveUpTo(int fd, Descriptor& descriptor, off_t end);
  ssize_t WriteThrough(int fd, Descriptor& descriptor, const void* bytes, size_t count, int* error);
  void StartWritebackStep(int fd, Descriptor& descriptor);
  // 0, or -1 with *error: the failure of an earlier writeback step, answered once.
  static int TakeWritebackError(Descriptor* descriptor, int* error);
  ssize_t ReadAhead(int fd, Descriptor& descriptor, uint8_t* buffer, size_t count, int* error);
  void DropReadAheadOfOthers(int fd, const Descriptor& descriptor);
  int WriteOut(int fd, Descriptor& descriptor, int* error);
  void GiveBackReservation(int fd, Descriptor& descriptor);
  // The rule before every other call on `fd`: the file's descriptors are
  // settled; 0, or -1 with *error when the bytes of `fd` were lost (now or
  // before).
  int Settle(int fd, int* error);
  // A close's work on the layer's side: 0, or -1 with *error when bytes
  // written to `fd` were lost; the descriptor is forgotten either way.
  int SettleAndForget(int fd, int* error);

  // Calls `visit(fd, descriptor)` for every descriptor the layer keeps.
  template <typename Visit>
  void ForEachDescriptor(Visit visit);

  size_t readAheadBytes_;
  bool writeBehind_;
  // A run keeps only a few descriptors open at once: a short list, searched
  // in place, costs the calls made for every block less than a tree.
  std::vector<std::pair<int, Descriptor>> descriptors_;
};

}  // namespace platform
