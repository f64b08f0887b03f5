#include "platform/dos/dos_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/host_fs.h"
#include "platform/host/host.h"

namespace platform::dos::names {
namespace {

bool IsSeparator(char character) { return character == '\\' || character == '/'; }

char LowerCase(char character) {
  return (character >= 'A' && character <= 'Z') ? static_cast<char>(character - 'A' + 'a') : character;
}

bool SameIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (LowerCase(left[i]) != LowerCase(right[i])) return false;
  }
  return true;
}

// The last directory listed (DosState::cachedListing) is kept while the
// directory stays as it was: its identity and change times are compared
// before every use, and a create by this layer forgets it. Only where the
// environment lets the layer cache (one that reads ahead); elsewhere every
// lookup lists the directory.
CachedListing& Cached() { return CurrentHost().dos.cachedListing; }

bool MayCacheListings() { return Env().ReadAheadBytes() > 0; }

bool StampOf(const std::string& directory, DirectoryStamp& stamp) {
  struct stat info;
  int error = 0;
  if (Env().Stat(directory, &info, &error) != 0) return false;
  stamp = {info.st_dev, info.st_ino, info.st_mtim, info.st_ctim};
  return true;
}

// The directory part of a host path as the lookup lists it: up to and with
// the last separator, "." for a bare name.
std::string ListedDirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The entries of `directory` in byte order, nullptr when it cannot be listed.
const std::vector<std::string>* Entries(const std::string& directory, std::vector<std::string>& scratch) {
  int error = 0;
  struct stat info;
  if (!MayCacheListings() || Env().Stat(directory, &info, &error) != 0) {
    return Env().ListDirectory(directory, &scratch, &error) == 0 ? &scratch : nullptr;
  }
  // Stamped before it is listed: a change in between shows at the next use.
  const DirectoryStamp stamp{info.st_dev, info.st_ino, info.st_mtim, info.st_ctim};
  CachedListing& cached = Cached();
  if (cached.valid && cached.directory == directory && cached.stamp == stamp) return &cached.entries;
  cached.valid = false;
  if (Env().ListDirectory(directory, &cached.entries, &error) != 0) return nullptr;
  cached.valid = true;
  cached.directory = directory;
  cached.stamp = stamp;
  return &cached.entries;
}

// The name under which `component` stands in `directory` on the host.
std::string HostComponent(const std::string& directory, const std::string& component) {
  if (component == "." || component == "..") return component;
  const std::string listed = directory.empty() ? "." : directory;
  struct stat info;
  int error = 0;
  const std::string exact = directory.empty() ? component : directory + component;
  if (Env().Stat(exact, &info, &error) == 0) return component;
  std::vector<std::string> scratch;
  const std::vector<std::string>* entries = Entries(listed, scratch);
  if (entries == nullptr) return component;
  // An exact entry that stat cannot follow (a dangling link) still wins.
  const std::string* firstMatch = nullptr;
  for (const std::string& entry : *entries) {  // listed in byte order
    if (entry == component) return entry;
    if (firstMatch == nullptr && SameIgnoringCase(entry, component)) firstMatch = &entry;
  }
  return firstMatch != nullptr ? *firstMatch : component;
}

}  // namespace

HostPath ToHostPath(std::string_view name) {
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
    const std::string onHost = HostComponent(result.path, spelled);
    result.path += onHost;
    result.lastFoundIgnoringCase = end == name.size() && onHost != spelled;
    if (end < name.size()) result.path += '/';  // kept after the last part too: "dir\" names a directory
    position = end;
  }
  return result;
}

HostPath ToCreatePath(std::string_view name) {
  HostPath host = ToHostPath(name);
  if (!host.lastFoundIgnoringCase || CurrentHost().dos.listingFoundIgnoringCase) return host;
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);  // the drive
  const size_t lastPart = host.path.find_last_of('/') + 1;
  const size_t spelledPart = name.find_last_of("\\/") + 1;  // npos + 1: the whole name
  host.path.replace(lastPart, std::string::npos, name.substr(spelledPart));
  host.lastFoundIgnoringCase = false;
  return host;
}

void NoteListingLookup(const HostPath& listing) { CurrentHost().dos.listingFoundIgnoringCase = listing.lastFoundIgnoringCase; }

void ForgetListings() { Cached().valid = false; }

bool ListingCurrentFor(const std::string& path) {
  const CachedListing& cached = Cached();
  DirectoryStamp now;
  // The same directory by identity (it may be spelled "." in one place and
  // by its whole path in another), unchanged since it was listed.
  return MayCacheListings() && cached.valid && StampOf(ListedDirectoryOf(path), now) && now == cached.stamp;
}

namespace {

std::string LastPartOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// After a change this layer made in the listed directory: the kept listing
// follows it, with the directory's new stamp, when it was current just
// before; otherwise it is forgotten.
bool KeepAfterOwnChange(bool listingWasCurrent) {
  CachedListing& cached = Cached();
  if (!listingWasCurrent || !cached.valid || !StampOf(cached.directory, cached.stamp)) {
    ForgetListings();
    return false;
  }
  return true;
}

void AddEntry(std::vector<std::string>& entries, const std::string& name) {
  const auto at = std::lower_bound(entries.begin(), entries.end(), name);
  if (at == entries.end() || *at != name) entries.insert(at, name);
}

void RemoveEntry(std::vector<std::string>& entries, const std::string& name) {
  const auto at = std::lower_bound(entries.begin(), entries.end(), name);
  if (at != entries.end() && *at == name) entries.erase(at);
}

}  // namespace

// A change is noted after it was made, so noting it must not fail: without
// the memory for it the kept listing is forgotten instead.
void NoteNewFile(const std::string& path, bool listingWasCurrent) noexcept {
  try {
    if (KeepAfterOwnChange(listingWasCurrent)) AddEntry(Cached().entries, LastPartOf(path));
  } catch (const std::bad_alloc&) {
    ForgetListings();
  }
}

void NoteRemovedFile(const std::string& path, bool listingWasCurrent) noexcept {
  try {
    if (KeepAfterOwnChange(listingWasCurrent)) RemoveEntry(Cached().entries, LastPartOf(path));
  } catch (const std::bad_alloc&) {
    ForgetListings();
  }
}

void NoteRenamedFile(const std::string& from, const std::string& to, bool listingWasCurrent) noexcept {
  try {
    if (!KeepAfterOwnChange(listingWasCurrent)) return;
    RemoveEntry(Cached().entries, LastPartOf(from));
    AddEntry(Cached().entries, LastPartOf(to));
  } catch (const std::bad_alloc&) {
    ForgetListings();
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool DirectoryOnTheWayMissing(const std::string& path) {
  if (path.find('/') == std::string::npos) return false;
  struct stat info;
  int error = 0;
  return Env().Stat(DirectoryOf(path), &info, &error) != 0 && (error == ENOENT || error == ENOTDIR);
}

const std::vector<std::string>* EntriesBeside(const std::string& path, std::vector<std::string>& scratch) {
  return Entries(ListedDirectoryOf(path), scratch);
}

}  // namespace platform::dos::names

namespace platform::dos {

std::string SpelledAsOnHost(std::string_view name) {
  const names::HostPath host = names::ToHostPath(name);
  if (!host.valid || !host.lastFoundIgnoringCase) return std::string(name);
  size_t lastPart = name.find_last_of("\\/") + 1;  // npos + 1: the whole name
  if (lastPart == 0 && name.size() >= 2 && name[1] == ':') lastPart = 2;  // "C:NAME"
  return std::string(name.substr(0, lastPart)) + host.path.substr(host.path.find_last_of('/') + 1);
}

}  // namespace platform::dos
