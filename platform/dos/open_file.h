// An open file behind a DOS handle. Each handle owns one; the request that
// made it chose its kind, so what a write or a close does is the kind's own
// (nothing is inferred from the order of requests):
//  - PlainFile: a file written as it is (a file read, a FIFO, a device), or
//    the listing opened to be copied, whose descriptor goes over to the
//    listing's transaction when the listing is locked;
//  - ReplacingFile: a new file that replaces its name at a close that met no
//    failure (Create, OpenReplacing of any file but the listing);
//  - BackupFile (a ReplacementFile, as ReplacingFile is) and RewriteFile
//    (listing_files.h): the listing's backup and its rewrite, which the
//    listing's transaction carries through.
// Every step answers an Outcome; the requests tell it as a DOS answer.
// Each kind reads and writes through a buffered file (buffered_file.h): its
// own, or the one of the listing's transaction it is a handle of; a write
// lost in that buffer comes back at the file's own next call or its close.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/dos/buffered_file.h"
#include "platform/dos/descriptor.h"
#include "platform/dos/dos_vocabulary.h"
#include "platform/dos/file_outcome.h"
#include "platform/dos/listing_transaction.h"
#include "platform/dos/replacement.h"

namespace platform::dos {

class OpenFile {
 public:
  explicit OpenFile(std::string path) : path_(std::move(path)) {}
  virtual ~OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The buffered file it is read, written and examined through (nullptr:
  // none): its own, or the one of the listing's transaction it goes through.
  BufferedFile* File() const {
    if (own_ != nullptr) return own_;
    switch (borrowed_) {
      case Borrowed::Listing: return transaction::ListingFile(transaction_);
      case Borrowed::Rewrite: return transaction::RewriteFileOf(transaction_);
      case Borrowed::Nothing: break;
    }
    return nullptr;
  }
  // That file's descriptor (-1: none).
  int Fd() const {
    const BufferedFile* file = File();
    return file != nullptr ? file->Fd() : -1;
  }
  // A read, the same for every kind (through File()).
  Outcome Read(void* buffer, uint16_t count) {
    return HandOutAhead(buffer, count) ? Outcome::Success(count) : ReadStepwise(buffer, count);
  }
  // A write of `count` bytes; 0 cuts the file where it stands.
  Outcome Write(const void* bytes, uint16_t count) {
    return TakeBehind(bytes, count) ? Outcome::Success(count) : WriteStepwise(bytes, count);
  }
  // The short ways, inline (a request per block), done as Read and Write
  // would do them: a read of `count` bytes its file has read ahead whole;
  // a write of `count` bytes its own file's buffer takes whole, or for the
  // rewrite the transaction's. False where they go the long way, nothing done.
  bool HandOutAhead(void* buffer, uint16_t count) {
    BufferedFile* file = File();
    return file != nullptr && file->HandOutAhead(buffer, count);
  }
  bool TakeBehind(const void* bytes, uint16_t count) {
    if (dropped_) return false;
    if (own_ == nullptr) {
      return borrowed_ == Borrowed::Rewrite && transaction::TakeRewriteBehind(transaction_, bytes, count);
    }
    if (!own_->TakeBehind(bytes, count)) return false;
    written_ = true;
    return true;
  }
  // fstat, for the stamp.
  virtual Outcome Stat(struct stat& info);
  virtual Outcome SetStamp(const Stamp& stamp);
  // Commits what was written the kind's way and lets every descriptor go,
  // also when the commit fails. Called once; the file is gone after it.
  virtual Outcome Close() = 0;
  // Gives up what the file would replace at its close: the old file stays,
  // and the close, the drop being no failure, answers none; what is written
  // to it after (a channel's last block, written out at its close) goes
  // nowhere and meets no failure. A file written as it is has nothing to
  // give up.
  virtual void Drop() {}
  // Locks the listing opened to be copied against other runs and hands its
  // descriptor to the listing's transaction (only a file opened by
  // OpenSource can be locked).
  virtual Outcome LockAsListing() { return Outcome::Denied(); }
  // Whether the file stands for a new file that replaces its name.
  virtual bool Replaces() const { return false; }
  // Whether what it would replace was given up (Drop).
  bool Dropped() const { return dropped_; }

  const std::string& Path() const { return path_; }
  bool CharacterDevice() const { return characterDevice_; }
  // What the open found (`forWriting`: opened for writing): a character
  // device, or a stream (a FIFO or a socket, whose reads may wait for its
  // writer); a file of its own is told its shape, before any call on it.
  void NoteWhatItIs(const struct stat& info, bool forWriting);

 protected:
  [[gnu::noinline]] Outcome ReadStepwise(void* buffer, uint16_t count);
  // The kind's write (the base's: through its own file, as it is).
  virtual Outcome WriteStepwise(const void* bytes, uint16_t count);
  // A write lost bytes (failed or short): what it replaces is never committed.
  virtual void WriteFellShort() {}
  // Commits a file written as it is (its data synced where it has any) and
  // closes it.
  Outcome CommitAsItIs(BufferedFile& file);

  // The file of the listing's transaction a kind that owns none goes
  // through, found by the transaction's serial, so a file of one that has
  // ended reaches nothing: the listing's, read by the copy's source once it
  // is lent to the transaction at the lock, or the rewrite's.
  enum class Borrowed : uint8_t { Nothing, Listing, Rewrite };

  std::string path_;
  // The kind's own file, as long as it owns one (nullptr: it goes through
  // the transaction's, or none), kept here so a request finds it without a
  // virtual call.
  BufferedFile* own_ = nullptr;
  Borrowed borrowed_ = Borrowed::Nothing;
  uint64_t transaction_ = 0;  // the serial of the transaction it goes through
  bool characterDevice_ = false;
  bool stream_ = false;
  bool written_ = false;  // changed since opened: committed at the close
  bool dropped_ = false;  // what it would replace was given up: later writes go nowhere
};

class PlainFile final : public OpenFile {
 public:
  PlainFile(Descriptor fd, std::string path) : OpenFile(std::move(path)), file_(std::move(fd)) { own_ = &file_; }
  Outcome Close() override;
  Outcome LockAsListing() override;

 private:
  // Once the listing is locked, its descriptor is that transaction's, read
  // through it while the transaction is under way (Borrowed::Listing).
  BufferedFile file_;
};

// A file written under a temporary name in its directory, to replace a
// name at its close: it owns the temporary's descriptor and the replacement
// (removed when the file is dropped, or never closed).
class ReplacementFile : public OpenFile {
 public:
  ReplacementFile(replacement::Replacement made, Descriptor temporary, std::string path);
  ~ReplacementFile() override;
  void Drop() override;
  bool Replaces() const override { return replacing_; }

 protected:
  void WriteFellShort() override { made_.failed = true; }

  BufferedFile file_;  // the temporary file
  replacement::Replacement made_;
  bool replacing_ = true;  // false once dropped (the temporary is gone) or closed
};

class ReplacingFile final : public ReplacementFile {
 public:
  using ReplacementFile::ReplacementFile;
  Outcome Close() override;

 private:
  Outcome CommitReplacement();
};

}  // namespace platform::dos
