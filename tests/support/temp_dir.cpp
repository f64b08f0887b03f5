/*
 * Makes a uniquely named directory that lasts as long as its object, and offers small helpers to
 * read, write and look for files. The helpers work on paths alone, so they serve files outside
 * such a directory too.
 */
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& parent) {
  // mkdtemp replaces the six X characters in place, so the string must be writable and afterwards
  // holds the real name.
  std::string pattern = (std::filesystem::path(parent) / "dravelt-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Give write access back to anything a test made read-only, then remove.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // Entries cannot be removed from a directory without write permission; `add` leaves the other
    // permission bits as they are.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// stat follows links: a dangling link counts as absent, a directory as present.
bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Names come in directory order, unsorted; a directory that cannot be opened gives none.
std::vector<std::string> TemporaryFilesIn(const std::string& directory) {
  std::vector<std::string> found;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      if (std::string_view(entry->d_name).starts_with(".dravelt-")) found.emplace_back(entry->d_name);
    }
    ::closedir(listing);
  }
  return found;
}

}  // namespace testsupport
