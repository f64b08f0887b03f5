#include "platform/dos/dos_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "platform/dos/dos_state_access.h"
#include "platform/dos/dos_vocabulary.h"
#include "platform/dos/host_fs.h"

namespace platform::dos::names {
namespace {

bool IsSeparator(char character) { return character == '\\' || character == '/'; }

char LowerCase(char character) {
  // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
  return (character >= 'A' && character <= 'Z') ? static_cast<char>(character - 'A' + 'a') : character;
}

bool SameIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (LowerCase(left[i]) != LowerCase(right[i])) return false;
  }
  return true;
}

// The directory part of a host path as the lookup lists it: up to and with
// the last separator, "." for a bare name.
std::string ListedDirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The name under which `component` stands in `directory` on the host.
std::string HostComponent(const std::string& directory, const std::string& component) {
  if (component == "." || component == "..") return component;
  const std::string listed = directory.empty() ? "." : directory;
  struct stat info;
  int error = 0;
  const std::string exact = directory.empty() ? component : directory + component;
  // An exact hit skips listing the directory.
  if (Env().Stat(exact, &info, &error) == 0) return component;
  std::vector<std::string> entries;
  if (Env().ListDirectory(listed, &entries, &error) != 0) return component;
  // An exact entry that stat cannot follow (a dangling link) still wins.
  const std::string* firstMatch = nullptr;
  for (const std::string& entry : entries) {  // listed in byte order
    if (entry == component) return entry;
    // No return yet: for a dangling link readme beside README, README sorts first, and the exact
    // entry must still be reached.
    if (firstMatch == nullptr && SameIgnoringCase(entry, component)) firstMatch = &entry;
  }
  return firstMatch != nullptr ? *firstMatch : component;
}

// The host path of `name`, each part looked up as the host spells it; with
// `lastPartAsSpelled` the last part is taken as written, unlooked.
HostPath ResolvePath(std::string_view name, bool lastPartAsSpelled) {
  if (name.size() >= 2 && name[1] == ':') {
    if (LowerCase(name[0]) != 'c') return {};
    name.remove_prefix(2);
  }
  HostPath result{true, ""};
  if (!name.empty() && IsSeparator(name.front())) result.path = "/";
  size_t position = 0;
  while (position < name.size()) {
    if (IsSeparator(name[position])) {
      ++position;
      continue;
    }
    size_t end = position;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string spelled(name.substr(position, end - position));
    const bool lastPart = end == name.size();
    const std::string onHost = lastPart && lastPartAsSpelled ? spelled : HostComponent(result.path, spelled);
    result.path += onHost;
    result.lastFoundIgnoringCase = lastPart && onHost != spelled;
    if (onHost != spelled) result.everyPartAsSpelled = false;
    if (end < name.size()) result.path += '/';  // kept after the last part too: "dir\" names a directory
    position = end;
  }
  return result;
}

}  // namespace

HostPath ToHostPath(std::string_view name) { return ResolvePath(name, false); }

// A new name takes another case's spelling only when the listing itself was
// found in another case; otherwise its last part is created as written, and
// is not looked up at all (a lookup of a missing name lists its directory).
HostPath ToCreatePath(std::string_view name) {
  return ResolvePath(name, !ListingFoundIgnoringCase());
}

void NoteListingLookup(const HostPath& listing) { ListingFoundIgnoringCase() = listing.lastFoundIgnoringCase; }

std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Cutting at slash 0 would leave an empty path instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool DirectoryOnTheWayMissing(const std::string& path) {
  if (path.find('/') == std::string::npos) return false;
  struct stat info;
  int error = 0;
  // Other failures, such as EACCES, do not prove the directory missing and give false.
  return Env().Stat(DirectoryOf(path), &info, &error) != 0 && (error == ENOENT || error == ENOTDIR);
}

bool EntriesBeside(const std::string& path, std::vector<std::string>& entries) {
  int error = 0;
  return Env().ListDirectory(ListedDirectoryOf(path), &entries, &error) == 0;
}

}  // namespace platform::dos::names

namespace platform::dos {

std::string SpelledAsOnHost(std::string_view name) {
  const names::HostPath host = names::ToHostPath(name);
  // Names on another drive, found as spelled or not found at all come back unchanged.
  if (!host.valid || !host.lastFoundIgnoringCase) return std::string(name);
  size_t lastPart = name.find_last_of("\\/") + 1;  // npos + 1: the whole name
  // Without a separator the prefix would be empty and the drive would be lost from the result.
  if (lastPart == 0 && name.size() >= 2 && name[1] == ':') lastPart = 2;  // "C:NAME"
  // The caller's drive, directories and separators stay: "c:SRC\Main.asm" with MAIN.ASM on the
  // host becomes "c:SRC\MAIN.ASM".
  return std::string(name.substr(0, lastPart)) + host.path.substr(host.path.find_last_of('/') + 1);
}

}  // namespace platform::dos
