// The two files of the listing's transaction behind their handles: the
// backup, made by the duplicator's create and put into place at its close,
// and the listing's rewrite, which the transaction writes (nothing while it
// repeats the listing; then in a replacement, or in the listing itself).
#pragma once

#include "platform/dos/open_file.h"

namespace platform::dos {

class BackupFile final : public ReplacementFile {
 public:
  using ReplacementFile::ReplacementFile;
  Outcome Close() override;
};

// The rewrite's files and state are the transaction's; the handle's file
// asks it at each step.
class RewriteFile final : public OpenFile {
 public:
  // The rewrite of the transaction under way, opened under `path`.
  explicit RewriteFile(std::string path);
  ~RewriteFile() override;
  Outcome Close() override;
  void Drop() override;

 protected:
  // Every write is the transaction's (the file owns none: it goes through
  // the transaction's, Borrowed::Rewrite).
  Outcome WriteStepwise(const void* bytes, uint16_t count) override;

 private:
  bool closed_ = false;
};

}  // namespace platform::dos
