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
#include "platform/dos/replacement.h"

namespace platform::dos {

class OpenFile {
 public:
  explicit OpenFile(std::string path) : path_(std::move(path)) {}
  virtual ~OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The buffered file it is read, written and examined through (nullptr:
  // none): its own, or the one another owner keeps that it reads through.
  BufferedFile* File() const { return own_ != nullptr ? own_ : BorrowedFile(); }
  // That file's descriptor (-1: none).
  int Fd() const {
    const BufferedFile* file = File();
    return file != nullptr ? file->Fd() : -1;
  }
  // A read, the same for every kind (through File()).
  Outcome Read(void* buffer, uint16_t count);
  // A write of `count` bytes; 0 cuts the file where it stands.
  virtual Outcome Write(const void* bytes, uint16_t count);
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
  // A write lost bytes (failed or short): what it replaces is never committed.
  virtual void WriteFellShort() {}
  // The file of a kind that owns none (the listing's transaction keeps it).
  virtual BufferedFile* BorrowedFile() const { return nullptr; }
  // Commits a file written as it is (its data synced where it has any) and
  // closes it.
  Outcome CommitAsItIs(BufferedFile& file);

  std::string path_;
  // The kind's own file, as long as it owns one (nullptr: it reads through
  // another owner's, BorrowedFile), kept here so a request finds it without
  // a virtual call.
  BufferedFile* own_ = nullptr;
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

 protected:
  BufferedFile* BorrowedFile() const override;

 private:
  BufferedFile file_;
  // The listing locked: its descriptor is that transaction's (0: not
  // locked), read through it while the transaction is under way.
  uint64_t lentTo_ = 0;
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
