// Copying a file byte for byte with its time stamp, and the DOS error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace files {

// 0 on success, else a DOS error code (19-31 for a hardware failure). Never raises.
int16_t DuplicateFile(std::string_view source, std::string_view destination);

// What DuplicateFile would answer before it writes: the names, the source's
// open and its reading as DOS text, and a destination that is the source
// itself. Nothing is locked, created or written. Never raises.
int16_t CheckDuplication(std::string_view source, std::string_view destination);

// The message for a DOS error code (only its low 8 bits count). The text lives
// in one place that the next call overwrites.
const std::string& DosErrorMessage(int16_t code);

}  // namespace files
