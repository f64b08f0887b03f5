#include "platform/dos/dos_names.h"

#include <cerrno>
#include <vector>

#include "platform/dos/host_fs.h"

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

// The name under which `component` stands in `directory` on the host.
std::string HostComponent(const std::string& directory, const std::string& component) {
  if (component == "." || component == "..") return component;
  const std::string listed = directory.empty() ? "." : directory;
  struct stat info;
  int error = 0;
  const std::string exact = directory.empty() ? component : directory + component;
  if (Env().Stat(exact, &info, &error) == 0) return component;
  std::vector<std::string> entries;
  if (Env().ListDirectory(listed, &entries, &error) != 0) return component;
  // An exact entry that stat cannot follow (a dangling link) still wins.
  const std::string* firstMatch = nullptr;
  for (const std::string& entry : entries) {  // listed in byte order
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
    result.path += HostComponent(result.path, std::string(name.substr(position, end - position)));
    if (end < name.size()) result.path += '/';  // kept after the last part too: "dir\" names a directory
    position = end;
  }
  return result;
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

}  // namespace platform::dos::names
