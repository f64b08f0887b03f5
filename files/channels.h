// Sequential text files on numbered channels 1-255. Every failure raises an
// error number (see base/raised_error.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace files {

void OpenForInput(std::string_view name, int16_t channel, bool shared);
void OpenForOutput(std::string_view name, int16_t channel, bool shared);
// Raises what OpenForOutput would raise before it writes anything: the
// name's and the channel's checks, a file open on another channel (55), a
// read-only file (75). Opens nothing.
void CheckOpenForOutput(std::string_view name, int16_t channel, bool shared);
int16_t AtEndOfFile(int16_t channel);  // -1 at the end of the data, else 0
std::string ReadLine(int16_t channel);
// ReadLine into the caller's text, whose storage is reused from line to line.
// The text is left as it was when there is no line (62); after another
// failure it holds part of the line.
void ReadLineInto(int16_t channel, std::string& line);
// The rest of a line whose first bytes were taken from the channel's block
// already: `line` holds them (no line end, NUL or Ctrl-Z among them) and the
// channel's place is past them. Reads and raises as ReadLineInto would have
// from there on, the longest text counting the bytes `line` holds.
void ContinueLineInto(int16_t channel, std::string& line);
std::string ReadItem(int16_t channel);
void WriteLine(int16_t channel, std::string_view text);
// WriteLine for a line whose carriage return and line feed already follow
// its text in memory: `textWithEnd` is both, written as one run of bytes,
// with the same write-outs and failures as WriteLine(text).
void WriteLineWithItsEnd(int16_t channel, std::string_view textWithEnd);
void CloseFile(int16_t channel);
void CloseAllFiles();
// Whether the last listing closed was renamed into place but its
// directory's sync then failed: replaced, not known to be on the disk.
bool ListingReplacedUnconfirmed();
// Whether the last listing could not be rewritten in place for want of /proc.
bool ListingInPlaceNeedsProc();

// Puts the program's usual critical-error handler in place. Called at the
// program start.
void StartFileServices();

}  // namespace files
