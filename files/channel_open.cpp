// OpenForInput and OpenForOutput: checks, the open request (with the create
// of a missing output file) and the new channel record.
#include <new>

#include "files/channel_failure.h"
#include "files/channel_table.h"
#include "files/channels.h"
#include "base/raised_error.h"
#include "files/name_resolution.h"
#include "platform/dos/dos.h"

namespace files {
namespace {

namespace dos = platform::dos;

using dos::kAccessDenied;
using dos::kFileNotFound;
using dos::kPathNotFound;

constexpr uint16_t kNormalAttribute = 0;

bool IsOldSystem() { return dos::GetVersion().major < 3; }

// Steps that raise before anything is asked of the system.
void CheckShared(bool shared) {
  if (shared && IsOldSystem()) RaiseError(error_number::kAdvancedFeature);
}

void CheckChannelNumber(int16_t channel) {
  if (channel == -1) RaiseError(error_number::kIllegalFunctionCall);
  if (channel < kFirstChannel || channel > kLastChannel) RaiseError(error_number::kBadFileNameOrNumber);
  if (FindChannel(channel) != nullptr) RaiseError(error_number::kFileAlreadyOpen);
}

// A file that another channel has open. When the file exists it is known by
// its host identity, so another name or a link of it is caught while a case
// variant (another file that resolves to the same path) is not; a name that
// denotes no file yet can only be compared by its resolved path.
bool IsOpenOnAnotherChannel(std::string_view name, const std::string& path) {
  dos::FileIdentity identity;
  const bool identityKnown = dos::IdentityOfName(name, identity);
  for (int16_t channel : OpenChannels()) {
    const ChannelRecord& record = *FindChannel(channel);
    if (identityKnown && record.identityKnown) {
      if (record.identity == identity) return true;
    } else if (record.path == path) {
      return true;
    }
  }
  return false;
}

uint8_t OpenMode(Direction direction, bool shared) {
  const uint8_t access = direction == Direction::Input ? dos::kAccessRead : dos::kAccessWrite;
  return static_cast<uint8_t>(access | (shared ? dos::kShareDenyNone : dos::kShareCompatibility));
}

dos::Answer OpenRequest(std::string_view name, uint8_t mode) {
  return ChannelRequest([&] { return dos::Open(name, mode); });
}

// An output channel writes a replacement of its file, committed at its close.
dos::Answer ReplacingOpenRequest(std::string_view name, uint8_t mode) {
  return ChannelRequest([&] { return dos::OpenReplacing(name, mode); });
}

[[noreturn]] void RaiseInputOpenRefused(uint16_t answer) {
  if (answer == kPathNotFound) RaiseError(error_number::kPathNotFound);
  if (answer == kAccessDenied) RaiseError(RefusedRequestNumber());
  RaiseError(error_number::kFileNotFound);
}

[[noreturn]] void RaiseOutputOpenRefused(uint16_t answer) {
  if (answer == kPathNotFound) RaiseError(error_number::kPathNotFound);
  if (answer == kAccessDenied) RaiseError(RefusedRequestNumber());
  RaiseError(error_number::kTooManyFiles);
}

[[noreturn]] void RaiseCreateRefused(uint16_t answer) {
  if (answer == kAccessDenied) {
    const bool noRoom = IsOldSystem() || dos::ExtendedError() == dos::kCannotMakeEntry;
    RaiseError(noRoom ? error_number::kTooManyFiles : error_number::kPathFileAccessError);
  }
  if (answer == kFileNotFound) RaiseError(error_number::kFileNotFound);
  RaiseError(error_number::kTooManyFiles);
}

[[noreturn]] void RaiseReopenRefused(uint16_t answer) {
  if (answer == kAccessDenied) RaiseError(RefusedRequestNumber());
  if (answer == kFileNotFound) RaiseError(error_number::kFileNotFound);
  RaiseError(error_number::kTooManyFiles);
}

// Creates the missing file and closes it at once, so it can be opened.
void CreateEmptyFile(std::string_view name) {
  const dos::Answer created = ChannelRequest([&] { return dos::Create(name, kNormalAttribute); });
  if (created.failed) RaiseCreateRefused(created.value);
  ChannelRequest([&] { return dos::Close(created.value); });
}

uint16_t OpenInputHandle(std::string_view name, bool shared) {
  const dos::Answer opened = OpenRequest(name, OpenMode(Direction::Input, shared));
  if (opened.failed) RaiseInputOpenRefused(opened.value);
  return opened.value;
}

uint16_t OpenOutputHandle(std::string_view name, bool shared) {
  const uint8_t mode = OpenMode(Direction::Output, shared);
  dos::Answer opened = ReplacingOpenRequest(name, mode);
  if (opened.failed && opened.value == kFileNotFound) {
    CreateEmptyFile(name);
    opened = ReplacingOpenRequest(name, mode);
    if (opened.failed) RaiseReopenRefused(opened.value);
  }
  if (opened.failed) RaiseOutputOpenRefused(opened.value);
  return opened.value;
}

void MakeChannelRecord(int16_t channel, Direction direction, uint16_t handle, std::string path) {
  std::unique_ptr<ChannelRecord> record(new (std::nothrow) ChannelRecord);
  if (!record) {
    // Nothing was written on the handle: a file opened to be replaced keeps
    // what it holds (closing it as it is would commit an empty file).
    dos::DropReplacement(handle);
    dos::Close(handle);
    RaiseError(error_number::kOutOfMemory);
  }
  record->direction = direction;
  record->handle = handle;
  record->path = std::move(path);
  record->identityKnown = dos::IdentityOfHandle(handle, record->identity);
  record->moreData = direction == Direction::Input;
  record->cutPending = direction == Direction::Output;
  InstallChannel(channel, std::move(record));
}

}  // namespace

void OpenForInput(std::string_view name, int16_t channel, bool shared) {
  CheckShared(shared);
  std::string path = ResolveName(name);
  CheckChannelNumber(channel);
  const uint16_t handle = OpenInputHandle(name, shared);
  MakeChannelRecord(channel, Direction::Input, handle, std::move(path));
}

void CheckOpenForOutput(std::string_view name, int16_t channel, bool shared) {
  CheckShared(shared);
  const std::string path = ResolveName(name);
  CheckChannelNumber(channel);
  if (IsOpenOnAnotherChannel(name, path)) RaiseError(error_number::kFileAlreadyOpen);
  if (dos::IsReadOnlyName(name)) RaiseError(error_number::kPathFileAccessError);
}

void OpenForOutput(std::string_view name, int16_t channel, bool shared) {
  CheckShared(shared);
  std::string path = ResolveName(name);
  CheckChannelNumber(channel);
  if (IsOpenOnAnotherChannel(name, path)) RaiseError(error_number::kFileAlreadyOpen);
  const uint16_t handle = OpenOutputHandle(name, shared);
  MakeChannelRecord(channel, Direction::Output, handle, std::move(path));
}

}  // namespace files
