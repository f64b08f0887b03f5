/*
 * Gives the front part of a copy's name the host's spelling of its source when the rest is a plain
 * suffix, and passes other destinations through unchanged.
 */
#include "files/copy_name.h"

#include <algorithm>

#include "platform/dos/dos.h"

namespace files {
namespace {

char LowerAscii(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; }

bool SameIgnoringCase(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

}  // namespace

std::string CopyNameSpelledLikeSource(std::string_view source, std::string_view destination) {
  // A destination no longer than the source has no suffix to keep; returning here also keeps the
  // substr calls below in range.
  if (source.empty() || destination.size() <= source.size()) return std::string(destination);
  const std::string_view suffix = destination.substr(source.size());
  if (!SameIgnoringCase(destination.substr(0, source.size()), source) ||
      suffix.find_first_of("\\/") != std::string_view::npos || source.back() == '\\' || source.back() == '/') {
    return std::string(destination);
  }
  return platform::dos::SpelledAsOnHost(source) + std::string(suffix);
}

}  // namespace files
