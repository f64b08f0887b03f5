/*
 * Replays a run's host calls in order and records a violation when a listing changes before its
 * backup is committed. Each record updates what is known of temporaries, backups and directory
 * descriptors, and a change to a listing is then judged against that state. The backup's bytes are
 * read from the disk during that check, so records must arrive as the calls happen, not after the
 * run.
 */
#include "tests/reliability/backup_guard.h"

#include <fcntl.h>

#include <algorithm>

#include "tests/support/temp_dir.h"

namespace reliability {
namespace {

using platform::HostCall;

constexpr std::string_view kBackupSuffix = ".BAK";
constexpr std::string_view kTemporaryPrefix = ".dravelt-";

bool EndsWith(const std::string& text, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ChangesFile(const CallRecord& record) {
  return (record.call == HostCall::Write && !record.failed) || (record.call == HostCall::Ftruncate && !record.failed) ||
         (record.call == HostCall::Open && !record.failed && (record.flags & O_TRUNC) != 0);
}

}  // namespace

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

BackupGuard::BackupGuard(std::map<std::string, std::vector<std::string>> formerContents)
    : former_(std::move(formerContents)) {}

void BackupGuard::Observe(const CallRecord& record) {
  const std::string name = FileNameOf(record.path);
  if ((record.call == HostCall::Open || record.call == HostCall::Openat) && !record.failed &&
      (record.flags & O_DIRECTORY) != 0) {
    directoryFds_.insert(record.fd);
  }
  if (record.call == HostCall::Close) {
    // The host reuses descriptor numbers: a number left here would pass for a directory, or let a
    // listing opened later under it skip its content check.
    directoryFds_.erase(record.fd);
    checkedFds_.erase(record.fd);
  }
  if (record.call == HostCall::Fsync && !record.failed && directoryFds_.count(record.fd) != 0) {
    // Making or renaming a backup clears this flag, so only a directory sync that comes afterwards
    // counts.
    for (auto& [listing, backup] : backups_) backup.entryCommitted = true;
  }

  if (name.starts_with(kTemporaryPrefix)) {
    // A temporary renamed to another hidden name is still the file its
    // descriptor was opened as.
    if (record.call == HostCall::Renameat && !record.failed) {
      // Resolving the source first keeps chains flat: a renamed to b, then b to c, leaves c mapped
      // to a.
      madeAs_[record.path] = MadeAs(record.from);
      return;
    }
    // A descriptor keeps the path it was opened from: after its rename the
    // temporary file's calls are the backup's.
    const auto renamed = renamedTo_.find(record.path);
    const bool isBackup = renamed != renamedTo_.end();
    if (ChangesFile(record)) {
      // A sync covers only the writes before it, so each later change takes the commitment back.
      temporarySynced_[record.path] = false;
      if (isBackup) backups_[renamed->second].dataCommitted = false;
    }
    if (record.call == HostCall::Fsync && !record.failed) {
      temporarySynced_[record.path] = true;
      if (isBackup) backups_[renamed->second].dataCommitted = true;
    }
    return;
  }
  // A rename over the name, or a swap with the file there.
  const bool renamedOver = (record.call == HostCall::Renameat || record.call == HostCall::Exchangeat) && !record.failed;
  if (former_.count(name) != 0 && (ChangesFile(record) || renamedOver)) {
    ListingChanges(name, record);
    return;
  }
  if (!EndsWith(name, kBackupSuffix)) return;
  // "DIR20.BAK" has 9 characters; less the 4 of the suffix, "DIR20" is left.
  const std::string listing = name.substr(0, name.size() - kBackupSuffix.size());
  if (former_.count(listing) == 0) return;
  Backup& backup = backups_[listing];
  if (record.call == HostCall::Open && !record.failed && (record.flags & O_CREAT) != 0 && !backup.made) {
    backup.made = true;
    backup.entryCommitted = false;
  }
  if (renamedOver) {
    backup.made = true;
    backup.entryCommitted = false;
    // A sync made under the temporary name carries over; a temporary with no sync seen yields
    // false, and a later fsync through its descriptor can still set it.
    backup.dataCommitted = temporarySynced_[MadeAs(record.from)];
    renamedTo_[MadeAs(record.from)] = listing;
    return;
  }
  if (ChangesFile(record)) backup.dataCommitted = false;
  if (record.call == HostCall::Fsync && !record.failed) backup.dataCommitted = true;
}

std::string BackupGuard::MadeAs(const std::string& path) const {
  const auto renamed = madeAs_.find(path);
  return renamed == madeAs_.end() ? path : renamed->second;
}

void BackupGuard::ListingChanges(const std::string& listing, const CallRecord& record) {
  const std::string what = std::string(CallName(record.call)) + " of " + listing;
  // A listing with no backup seen gets a fresh entry with all flags false, which is a violation.
  const Backup& backup = backups_[listing];
  if (!backup.made || !backup.dataCommitted || !backup.entryCommitted) {
    violations_.push_back(what + " before its backup was committed (made " + std::to_string(backup.made) +
                          ", data synced " + std::to_string(backup.dataCommitted) + ", entry synced " +
                          std::to_string(backup.entryCommitted) + ")");
    return;
  }
  // A rename is checked every time; a descriptor at its first change.
  if (record.call != HostCall::Renameat && (record.fd < 0 || !checkedFds_.insert(record.fd).second)) return;
  const std::string backupPath = record.path + std::string(kBackupSuffix);
  const std::string held = testsupport::ReadFileBytes(backupPath);
  const std::vector<std::string>& accepted = former_[listing];
  if (std::find(accepted.begin(), accepted.end(), held) == accepted.end()) {
    violations_.push_back(what + " while its backup holds " + std::to_string(held.size()) +
                          " bytes that are not the listing's former content");
  }
}

}  // namespace reliability
