// Fuzz target: name resolution over arbitrary names (the input is the name).
//
// Checked: only 52, 64 or 68 are raised; a resolved path is "X:\" and parts
// joined by backslashes, with no empty, "." or ".." part (it never climbs
// above the root), no control byte or colon after the drive, no wildcard in
// its last part, within the host's length limits, upper-cased; resolving it
// again gives it back; a relative name resolves as the same name under the
// current directory would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_host.h"
#include "base/raised_error.h"
#include "files/name_resolution.h"
#include "fuzz/fuzz_check.h"
#include "platform/dos/dos.h"

namespace {

struct Resolution {
  int16_t raised = 0;
  std::string path;
};

Resolution Resolve(std::string_view name) {
  try {
    return {0, files::ResolveName(name)};
  } catch (const ErrorNumber& error) {
    return {error.number, {}};
  }
}

bool IsSeparator(char character) { return character == '\\' || character == '/'; }

std::string Printable(std::string_view text) {
  std::string shown;
  for (const char character : text.substr(0, 200)) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += character;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  return shown;
}

void CheckPart(std::string_view part, bool last, bool wildcardsChecked, const std::string& path) {
  FUZZ_CHECK(!part.empty() && part != "." && part != "..", "part \"%s\" in %s", Printable(part).c_str(),
             Printable(path).c_str());
  FUZZ_CHECK(part.size() <= files::kLongestPathComponent, "a part of %zu bytes", part.size());
  for (const char character : part) {
    const auto byte = static_cast<unsigned char>(character);
    FUZZ_CHECK(byte >= 0x20 && character != ':', "byte 0x%02x in %s", byte, Printable(path).c_str());
    FUZZ_CHECK(!(character >= 'a' && character <= 'z'), "not upper-cased: %s", Printable(path).c_str());
    FUZZ_CHECK(!last || !wildcardsChecked || (character != '*' && character != '?'), "wildcard in the last part: %s",
               Printable(path).c_str());
  }
}

void CheckResolvedPath(const std::string& path, bool wildcardsChecked) {
  FUZZ_CHECK(path.size() >= 3 && path[1] == ':' && path[2] == '\\', "no drive and root: %s", Printable(path).c_str());
  FUZZ_CHECK(path.size() - 2 <= files::kLongestPath, "path of %zu bytes", path.size());
  if (path.size() == 3) return;  // the root itself
  std::string_view rest = std::string_view(path).substr(3);
  FUZZ_CHECK(rest.find('/') == std::string_view::npos, "a slash in %s", Printable(path).c_str());
  for (size_t start = 0;;) {
    const size_t end = rest.find('\\', start);
    const bool last = end == std::string_view::npos;
    CheckPart(rest.substr(start, last ? std::string_view::npos : end - start), last, wildcardsChecked, path);
    if (last) break;
    start = end + 1;
  }
}

// The current directory of the current drive as an absolute DOS name.
std::string CurrentDirectoryName() {
  std::string directory;
  platform::dos::CurrentDirectory(0, directory);
  return "\\" + directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  fuzzing::FuzzHost host;
  const Resolution resolved = Resolve(name);
  FUZZ_CHECK(resolved.raised == 0 || resolved.raised == 52 || resolved.raised == 64 || resolved.raised == 68,
             "raised %d for %s", resolved.raised, Printable(name).c_str());
  FUZZ_CHECK(resolved.raised != 52 || name.empty(), "52 for a name that is not empty: %s", Printable(name).c_str());
  if (resolved.raised == 0) {
    // No resolved path ends in a wildcard, and resolving it again gives it back.
    CheckResolvedPath(resolved.path, true);
    const Resolution again = Resolve(resolved.path);
    FUZZ_CHECK(again.raised == 0 && again.path == resolved.path, "resolving %s again gives %d %s",
               Printable(resolved.path).c_str(), again.raised, Printable(again.path).c_str());
  }

  const bool relativeOnCurrentDrive = !name.empty() && !IsSeparator(name[0]) && (name.size() < 2 || name[1] != ':');
  if (relativeOnCurrentDrive) {
    const Resolution absolute = Resolve(CurrentDirectoryName() + "\\" + name);
    FUZZ_CHECK(absolute.raised == resolved.raised && absolute.path == resolved.path,
               "%s resolves to %d %s, under the current directory to %d %s", Printable(name).c_str(), resolved.raised,
               Printable(resolved.path).c_str(), absolute.raised, Printable(absolute.path).c_str());
  }
  return 0;
}
