// The name of a copy made beside its source by appending to the source's
// name (a listing's backup): the part that names the source is spelled as
// the source stands on the host, so one listing has one backup however the
// user wrote its name (dir20 named as DIR20 is backed up as dir20.BAK).
#pragma once

#include <string>
#include <string_view>

namespace files {

// `destination` as the copy of `source` is made: when it is `source`, in
// any letter case, followed by a suffix without a separator, that part of
// it takes the host spelling of the file `source` finds; otherwise it is
// returned as given.
std::string CopyNameSpelledLikeSource(std::string_view source, std::string_view destination);

}  // namespace files
