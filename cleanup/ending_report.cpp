#include "cleanup/ending_report.h"

#include "files/channels.h"

#include <array>
#include <cstring>

#include "base/error_numbers.h"
#include "platform/dos/dos.h"
#include "platform/process/process.h"
#include "platform/process/process_io.h"

namespace cleanup {
namespace {

using namespace error_number;

constexpr std::string_view kProgram = "dravelt: ";
// A listing's rename was made, only its directory's sync failed.
constexpr std::string_view kReplacedUnconfirmed =
    "the listing was replaced but is not confirmed on disk; its backup is whole";

// The line being made, in place.
class LineInPlace {
 public:
  // Text beyond the room left is cut off without notice, and once the buffer is full further calls
  // add nothing. With five bytes left, " (error 53)" becomes " (err".
  void Add(std::string_view text) {
    const size_t room = buffer_.size() - length_;
    const size_t count = text.size() < room ? text.size() : room;
    std::memcpy(buffer_.data() + length_, text.data(), count);
    length_ += count;
  }
  // A name as the user spelled it, on one line: control bytes (a line end,
  // an escape sequence) become "?".
  void AddName(std::string_view name) {
    for (const char byte : name) {
      // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes; the
      // cast keeps the letters of a UTF-8 name intact.
      const auto value = static_cast<unsigned char>(byte);
      const char shown = value < 0x20 || value == 0x7F ? '?' : byte;
      Add(std::string_view(&shown, 1));
    }
  }
  // A text that starts a reason: its first letter in lower case.
  void AddLowerFirst(std::string_view text) {
    // Taking the front of an empty text would be undefined.
    if (text.empty()) return;
    const char first = text.front() >= 'A' && text.front() <= 'Z' ? static_cast<char>(text.front() - 'A' + 'a') : text.front();
    Add(std::string_view(&first, 1));
    Add(text.substr(1));
  }
  void AddNumber(int value) {
    // Digits are collected lowest first and added in reverse: 53 is stored as "3", "5" and comes
    // out as "53". Twelve places are enough for the ten digits of a 32-bit value.
    char digits[12];
    size_t count = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the lowest int, whose magnitude does not fit
    // in an int.
    unsigned magnitude = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // The body runs once even for zero, which gives "0" rather than nothing.
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) Add("-");
    while (count > 0) Add(std::string_view(&digits[--count], 1));
  }
  void Give() const { platform::process::SetEndingLine(std::string_view(buffer_.data(), length_)); }

 private:
  std::array<char, platform::process::kEndingLineCapacity> buffer_{};
  size_t length_ = 0;
};

// One buffer for the run: made without touching the heap.
LineInPlace& FreshLine() {
  // Each call wipes the same object, so a line must be given before the next one is begun; two
  // can't be built side by side.
  static LineInPlace line;
  line = LineInPlace{};
  return line;
}

// "dravelt: NAME: " when a file is worked on and has a name, else "dravelt: ".
LineInPlace& LineAboutTheWork() {
  LineInPlace& line = FreshLine();
  line.Add(kProgram);
  if (CurrentWork != WorkKind::Nothing && !CurrentWorkName.empty()) {
    line.AddName(CurrentWorkName);
    line.Add(": ");
  }
  return line;
}

void AddErrorNumber(LineInPlace& line, int number) {
  line.Add(" (error ");
  line.AddNumber(number);
  line.Add(")");
}

// One row for each error number, with wording that depends on the work under way.
struct Reason {
  int16_t number;
  std::string_view anyFile;   // also when no file is worked on
  std::string_view listing;   // while a listing is backed up or rewritten; empty: anyFile
  std::string_view listFile;  // while the list file is read; empty: anyFile
};

constexpr Reason kReasons[] = {
    {kIllegalFunctionCall, "illegal function call", "a line is too long", "an item is too long"},
    {kOverflow, "overflow", "", ""},
    {kOutOfMemory, "out of memory", "", ""},
    {kOutOfStringSpace, "out of memory", "", ""},
    {kDeviceTimeout, "device timeout", "", ""},
    {kDeviceFault, "device fault", "", ""},
    {kOutOfPaper, "out of paper", "", ""},
    {kBadFileNameOrNumber, "bad file name or number", "", "no list file named"},
    {kFileNotFound, "file not found", "", "list file not found"},
    {kBadFileMode, "bad file mode", "", ""},
    {kFileAlreadyOpen, "file already open", "", ""},
    {kDeviceIoError, "input/output error", "", ""},
    {kDiskFull, "disk full", "", ""},
    {kInputPastEnd, "input past end of file", "", ""},
    {kBadFileName, "bad file name", "", ""},
    {kTooManyFiles, "too many files", "", ""},
    {kDeviceUnavailable, "device unavailable", "", ""},
    {kPermissionDenied, "permission denied", "the listing changed during the run", ""},
    {kDiskNotReady, "disk not ready", "", ""},
    {kDiskMediaError, "disk media error", "", ""},
    {kAdvancedFeature, "advanced feature unavailable", "", ""},
    {kPathFileAccessError, "path/file access error", "cannot write the listing", "cannot read the list file"},
    {kPathNotFound, "path not found", "", ""},
};

}  // namespace

// Work nests: after each listing from a list file, the caller notes the list file again, so that a
// failure on the next item carries the right name.
void NoteWork(WorkKind kind, std::string_view spelledName) {
  CurrentWork = kind;
  CurrentWorkName = spelledName;
}

// Error 53 reads "list file not found" for a list file but "file not found" for a listing, whose
// own text is empty in that row.
std::string_view ReasonForErrorNumber(int16_t errorNumber, WorkKind kind) {
  for (const Reason& reason : kReasons) {
    if (reason.number != errorNumber) continue;
    if (kind == WorkKind::Listing && !reason.listing.empty()) return reason.listing;
    if (kind == WorkKind::ListFile && !reason.listFile.empty()) return reason.listFile;
    return reason.anyFile;
  }
  // A number outside the table still yields a line, such as "error (error 99)" after the prefix.
  return "error";
}

void ReportRaisedError(int16_t errorNumber) {
  // The end's own work found that a listing replaced earlier in the run is
  // not confirmed on the disk: no name is under way then.
  if (platform::dos::EarlierListingReplacedUnconfirmed()) {
    // It comes after any first failure's line, which goes first.
    platform::process::KeepEndingLine();
    LineInPlace& line = FreshLine();
    line.Add(kProgram);
    line.Add(kReplacedUnconfirmed);
    AddErrorNumber(line, errorNumber);
    line.Give();
    return;
  }
  LineInPlace& line = LineAboutTheWork();
  // The listing's rename was made, only its directory's sync failed.
  const bool unconfirmed = CurrentWork == WorkKind::Listing && files::ListingReplacedUnconfirmed();
  // Its rewrite in place needs /proc, which this host lacks.
  const bool withoutProc = CurrentWork == WorkKind::Listing && files::ListingInPlaceNeedsProc();
  line.Add(unconfirmed   ? kReplacedUnconfirmed
           : withoutProc ? std::string_view("cannot rewrite the listing in place without /proc")
                         : ReasonForErrorNumber(errorNumber, CurrentWork));
  AddErrorNumber(line, errorNumber);
  line.Give();
}

// The number shown here is a DOS code, not one of the table's error numbers, so it must not be
// looked up there: 8 is the duplicator's answer for lack of memory.
void ReportDuplicationFailure(int16_t dosErrorCode, std::string_view dosText) {
  LineInPlace& line = LineAboutTheWork();
  line.AddLowerFirst(dosText);
  AddErrorNumber(line, dosErrorCode);
  line.Give();
}

// Leaves out the noted work and any number, and takes the reason exactly as passed, so callers
// supply it already in lower case.
void ReportFailure(std::string_view reason) {
  LineInPlace& line = FreshLine();
  line.Add(kProgram);
  line.Add(reason);
  line.Give();
}

// Expects an errno value, not a runtime error number. A full disk gives "write error: no space
// left on device", with no file name even when a listing was being worked on, since the failure is
// in the output.
void ReportLostStdout(int error) {
  LineInPlace& line = FreshLine();
  line.Add(kProgram);
  line.Add("write error: ");
  line.AddLowerFirst(std::strerror(error));
  line.Give();
}

}  // namespace cleanup
