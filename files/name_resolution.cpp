#include "files/name_resolution.h"

#include <vector>

#include "base/raised_error.h"
#include "platform/dos/dos.h"

namespace files {
namespace {

bool IsSeparator(char character) { return character == '\\' || character == '/'; }

char UpperCase(char character) {
  return (character >= 'a' && character <= 'z') ? static_cast<char>(character - 'a' + 'A') : character;
}

// The parts of a path between its separators; empty parts (doubled or
// trailing separators) carry no name and are left out.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at == path.size() || IsSeparator(path[at])) {
      if (at > start) parts.push_back(path.substr(start, at - start));
      start = at + 1;
    }
  }
  return parts;
}

// Control bytes and a second colon cannot stand in a host name here.
void CheckCharacters(std::string_view path) {
  for (char character : path) {
    if (static_cast<unsigned char>(character) < 0x20 || character == ':') RaiseError(error_number::kBadFileName);
  }
}

template <typename Part>
void CheckNoWildcard(const std::vector<Part>& parts) {
  if (!parts.empty() && std::string_view(parts.back()).find_first_of("*?") != std::string_view::npos) {
    RaiseError(error_number::kBadFileName);
  }
}

// The current directory of `drive` as path parts; an unknown drive raises 68.
std::string CurrentDirectoryOf(char drive) {
  if (drive < 'A' || drive > 'Z') RaiseError(error_number::kDeviceUnavailable);
  std::string directory;
  const platform::dos::Answer answer = platform::dos::CurrentDirectory(static_cast<uint8_t>(drive - 'A' + 1), directory);
  if (answer.failed) RaiseError(error_number::kDeviceUnavailable);
  return directory;
}

// Applies the parts of `path` to `resolved`: "." stays, ".." goes up one
// level (never above the root), any other part goes down into it.
void WalkPath(std::string_view path, std::vector<std::string>& resolved) {
  for (std::string_view part : SplitPath(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (resolved.empty()) RaiseError(error_number::kBadFileName);
      resolved.pop_back();
      continue;
    }
    if (part.size() > kLongestPathComponent) RaiseError(error_number::kBadFileName);
    std::string upper;
    upper.reserve(part.size());
    for (char character : part) upper += UpperCase(character);
    resolved.push_back(std::move(upper));
  }
}

std::string JoinPath(char drive, const std::vector<std::string>& parts) {
  std::string path{drive, ':'};
  if (parts.empty()) path += '\\';
  for (const std::string& part : parts) {
    path += '\\';
    path += part;
  }
  return path;
}

// The path part of a name, after its drive letter and colon.
std::string_view WithoutDrive(std::string_view name) { return name.size() >= 2 && name[1] == ':' ? name.substr(2) : name; }

}  // namespace

void CheckNameCharacters(std::string_view name) {
  const std::string_view path = WithoutDrive(name);
  CheckCharacters(path);
  CheckNoWildcard(SplitPath(path));
}

std::string ResolveName(std::string_view name) {
  if (name.empty()) RaiseError(error_number::kBadFileNameOrNumber);

  char drive = static_cast<char>('A' + platform::dos::CurrentDrive());
  std::string_view path = name;
  if (name.size() >= 2 && name[1] == ':') {
    drive = UpperCase(name[0]);
    path = name.substr(2);
  }
  CheckCharacters(path);
  CheckNoWildcard(SplitPath(path));

  std::vector<std::string> resolved;
  if (path.empty() || !IsSeparator(path.front())) WalkPath(CurrentDirectoryOf(drive), resolved);
  WalkPath(path, resolved);
  // "A*\." names A* itself: the last part after "." and ".." are worked out
  // must be free of wildcards too.
  CheckNoWildcard(resolved);

  std::string full = JoinPath(drive, resolved);
  // The host measures the path without the "C:" in front.
  if (full.size() - 2 > kLongestPath) RaiseError(error_number::kBadFileName);
  return full;
}

}  // namespace files
