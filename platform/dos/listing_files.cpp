#include "platform/dos/listing_files.h"

#include "platform/dos/file_steps.h"
#include "platform/dos/listing_transaction.h"

namespace platform::dos {

Outcome BackupFile::Close() {
  // Its writes are settled before it is renamed: the transaction keeps its
  // descriptor only for the fsync while channel 1 reads the file.
  const int lost = file_.WrittenOut();
  if (lost != 0 || !replacing_ || made_.failed) {
    if (replacing_) replacement::Remove(made_);
    replacing_ = false;
    file_.Reset();
    own_ = nullptr;
    if (dropped_) return Outcome::Success();
    return lost != 0 ? Outcome::Lost(lost) : Outcome::Denied();
  }
  replacing_ = false;
  own_ = nullptr;  // the transaction's from now on
  return transaction::PlaceBackup(made_, std::move(file_));
}

RewriteFile::RewriteFile(std::string path) : OpenFile(std::move(path)) {
  borrowed_ = Borrowed::Rewrite;
  transaction_ = transaction::CurrentSerial();
  written_ = true;
}

RewriteFile::~RewriteFile() {
  // Never closed (refused at its open): nothing was made, the transaction ends.
  if (!closed_) transaction::DiscardRewrite(transaction_);
}

Outcome RewriteFile::WriteStepwise(const void* bytes, uint16_t count) {
  if (dropped_) return Outcome::Success(count);
  return transaction::WriteRewrite(transaction_, bytes, count);
}

Outcome RewriteFile::Close() {
  closed_ = true;
  // A rewrite is committed only when nothing went wrong.
  const int lost = transaction::SettleRewrite(transaction_);
  const Outcome closed = transaction::CloseRewrite(transaction_, lost == 0, dropped_);
  return lost == 0 || dropped_ ? closed : Outcome::Lost(lost);
}

void RewriteFile::Drop() {
  dropped_ = true;
  transaction::DropRewrite(transaction_);
}

}  // namespace platform::dos
