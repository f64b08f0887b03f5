// The message of each DOS error code, in readable form. dos_error_table.h
// packs these into the table that DosErrorMessage walks.
#pragma once

#include <cstdint>
#include <string_view>

namespace files {

// Pairs each code with its readable text, as input to the compile-time packing. The packer walks
// the array from front to back and sizes its table from it, so a new entry needs no count changed
// elsewhere. At run time only the packed bytes are searched, by the low byte of the code asked
// for: 261 is 0x105 and finds the text of 5.
struct DosErrorText {
  // One byte, since the packed entry begins with a single code byte. 255 is refused at compile
  // time because that value marks the end of the entries.
  uint8_t code;
  // Plain 7-bit characters without NUL: bit 7 is needed for a folded blank and zero ends the
  // message. "Seek error" has 10 characters and packs into 9 bytes, the k and its blank sharing
  // 0xEB.
  std::string_view text;
};

// The search stops at the first match, so a repeated code would never show its second text. Gaps
// are allowed: 14 has no entry and gets the default text.
inline constexpr DosErrorText kDosErrorTexts[] = {
    {1, "Invalid function"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "Access denied"},
    {6, "Invalid handle"},
    {7, "Memory control blocks destroyed"},
    {8, "Insufficient memory"},
    {9, "Invalid memory block address"},
    {10, "Invalid environment"},
    {11, "Invalid format"},
    {12, "Invalid access code"},
    {13, "Invalid data"},
    {15, "Invalid drive"},
    {16, "Attempt to remove the current directory"},
    {17, "Not same device"},
    {18, "No more files"},
    // 19-31: the hardware failures (critical-error code plus 19).
    {19, "Write-protected disk"},
    {20, "Unknown unit"},
    {21, "Drive not ready"},
    {22, "Unknown command"},
    {23, "Data error (CRC)"},
    {24, "Bad request structure length"},
    {25, "Seek error"},
    {26, "Unknown media type"},
    {27, "Sector not found"},
    {28, "Printer out of paper"},
    {29, "Write fault"},
    {30, "Read fault"},
    {31, "General failure"},
    {32, "Sharing violation"},
    {33, "Lock violation"},
    {34, "Invalid disk change"},
    {35, "FCB unavailable"},
    {36, "Sharing buffer overflow"},
    {37, "Code page mismatch"},
    {38, "Out of input"},
    {39, "Insufficient disk space"},
    // 50-72: network failures.
    {50, "Network request not supported"},
    {51, "Remote computer not listening"},
    {52, "Duplicate name on network"},
    {53, "Network name not found"},
    {54, "Network busy"},
    {55, "Network device no longer exists"},
    {56, "Network BIOS command limit exceeded"},
    {57, "Network adapter hardware error"},
    {58, "Incorrect response from network"},
    {59, "Unexpected network error"},
    {60, "Incompatible remote adapter"},
    {61, "Print queue full"},
    {62, "Not enough space for print file"},
    {63, "Print file deleted"},
    {64, "Network name deleted"},
    {65, "Network access denied"},
    {66, "Network device type incorrect"},
    {67, "Network name not found"},
    {68, "Network name limit exceeded"},
    {69, "Network BIOS session limit exceeded"},
    {70, "Temporarily paused"},
    {71, "Network request not accepted"},
    {72, "Print or disk redirection paused"},
    {80, "File exists"},
    {82, "Cannot make directory entry"},
    {83, "Fail on INT 24"},
    {84, "Too many redirections"},
    {85, "Duplicate redirection"},
    {86, "Invalid password"},
    {87, "Invalid parameter"},
    {88, "Network data fault"},
};

// The text for a code without an entry of its own.
inline constexpr std::string_view kDefaultDosErrorText = "Unknown error";

}  // namespace files
