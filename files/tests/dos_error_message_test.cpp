/*
 * Checks the DOS error texts from both ends: the messages that DosErrorMessage gives, and the
 * packed bytes they are unpacked from. An entry is a code, its text and a 0, with a blank folded
 * into bit 7 of the character before it. The readable list kDosErrorTexts serves as the reference
 * for the whole table.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/dos_error_table.h"
#include "files/duplicate.h"

namespace {

TEST(DosErrorMessage, GivesTheTextOfEachCode) {
  const struct {
    int16_t code;
    const char* text;
  } cases[] = {
      {2, "File not found"},         {3, "Path not found"},   {4, "Too many open files"},
      {5, "Access denied"},          {15, "Invalid drive"},   {19, "Write-protected disk"},
      {21, "Drive not ready"},       {31, "General failure"}, {32, "Sharing violation"},
      {82, "Cannot make directory entry"}, {23, "Data error (CRC)"}, {88, "Network data fault"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.code);
    EXPECT_EQ(files::DosErrorMessage(entry.code), entry.text);
  }
}

TEST(DosErrorMessage, EveryEntryUnpacksToItsReadableText) {
  for (const files::DosErrorText& entry : files::kDosErrorTexts) {
    SCOPED_TRACE(static_cast<int>(entry.code));
    EXPECT_EQ(files::DosErrorMessage(entry.code), entry.text);
  }
}

// -1 has the low byte 255, the same value as the marker that ends the table, and must still give
// the default text.
TEST(DosErrorMessage, CodesWithoutAnEntryGiveTheDefaultText) {
  for (int16_t code : {0, 14, 40, 81, 89, 200, 254, 255, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(files::DosErrorMessage(code), "Unknown error");
  }
}

TEST(DosErrorMessage, OnlyTheLowEightBitsOfTheCodeCount) {
  // 258 is 0x102, so its low byte is 2; 0x1505 leaves 5.
  EXPECT_EQ(files::DosErrorMessage(258), "File not found");
  EXPECT_EQ(files::DosErrorMessage(0x1505), "Access denied");
}

// A caller that needs a message after the next call has to copy it.
TEST(DosErrorMessage, EveryCallOverwritesTheSameText) {
  const std::string& first = files::DosErrorMessage(2);
  const std::string& second = files::DosErrorMessage(5);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first, "Access denied");
}

TEST(DosErrorTable, FoldsACharacterAndTheBlankAfterItIntoOneByteWithBit7) {
  // The first entry: code 1, "Invalid function".
  const uint8_t expected[] = {1, 'I', 'n', 'v', 'a', 'l', 'i', 'd' | 0x80, 'f', 'u', 'n', 'c', 't', 'i', 'o', 'n', 0};
  for (size_t i = 0; i < sizeof expected; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(files::DosErrorTable[i], expected[i]);
  }
}

TEST(DosErrorTable, EndsWithTheMarkerAndThePackedDefaultText) {
  const uint8_t tail[] = {0xFF, 'U', 'n', 'k', 'n', 'o', 'w', 'n' | 0x80, 'e', 'r', 'r', 'o', 'r', 0};
  const size_t start = files::DosErrorTable.size() - sizeof tail;
  for (size_t i = 0; i < sizeof tail; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(files::DosErrorTable[start + i], tail[i]);
  }
}

TEST(DosErrorTable, StoresNoBlankThatCouldHaveBeenFolded) {
  for (size_t i = 1; i < files::DosErrorTable.size(); ++i) {
    SCOPED_TRACE(i);
    // The byte before matters because code 32 has the value of a blank: it follows the 0 of the
    // previous entry and is no text.
    const uint8_t before = files::DosErrorTable[i - 1];
    const bool foldable = before != 0 && before < 0x80;
    EXPECT_FALSE(files::DosErrorTable[i] == ' ' && foldable);
  }
}

}  // namespace
