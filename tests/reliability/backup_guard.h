// Watches the host calls of a run as they happen and checks, at the moment
// a listing is first cut or written through a descriptor, or a new file is
// renamed over it, that its backup
// holds the listing's former content and is committed: the backup's data
// synced after its last change (before its rename, or after it through the
// descriptor it was written on), and, for a backup made in this run, its
// directory synced after the backup was created or renamed.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/reliability/call_log.h"

namespace reliability {

class BackupGuard {
 public:
  // `formerContents`: for each listing (by file name), the contents it may
  // hold before a pass (two for a listing that is cleaned twice).
  explicit BackupGuard(std::map<std::string, std::vector<std::string>> formerContents);

  void Observe(const CallRecord& record);
  const std::vector<std::string>& Violations() const { return violations_; }

 private:
  struct Backup {
    bool made = false;             // created in this run
    bool dataCommitted = false;    // synced since its last change
    bool entryCommitted = false;   // its directory synced since it was made
  };
  void ListingChanges(const std::string& listing, const CallRecord& record);

  std::map<std::string, std::vector<std::string>> former_;
  std::map<std::string, Backup> backups_;  // by the listing's name
  std::set<int> directoryFds_;
  std::set<int> checkedFds_;              // listing descriptors already checked
  std::map<std::string, bool> temporarySynced_;  // temporary files: synced since their last change
  std::map<std::string, std::string> renamedTo_;  // temporary file -> the listing whose backup it became
  std::map<std::string, std::string> madeAs_;     // a hidden name a temporary was renamed to -> its first name
  // The name a temporary file was made (and its descriptor opened) under.
  std::string MadeAs(const std::string& path) const;
  std::vector<std::string> violations_;
};

// The last part of a host path.
std::string FileNameOf(const std::string& path);

}  // namespace reliability
