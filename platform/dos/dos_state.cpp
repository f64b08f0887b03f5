// The layer's services over its state in the installed host: version, drive
// and directory, extended error, critical-error handler and identities.
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_handles.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_state.h"
#include "platform/dos/dos_state_access.h"
#include "platform/dos/host_fs.h"

namespace platform::dos {
namespace {

// Returns true so that it can end an && chain: the identity is written only once the checks before
// it have held.
bool IdentityOf(const struct stat& info, FileIdentity& identity) {
  identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

}  // namespace

Version GetVersion() { return Dos().version; }

uint8_t CurrentDrive() { return names::kDriveC; }

Answer CurrentDirectory(uint8_t drive, std::string& directory) {
  // Drives count from 1 here, with 0 for the current one, so C is 3, while CurrentDrive() counts
  // from 0 and gives 2.
  if (drive != 0 && drive != names::kDriveC + 1) return failure::Fail(errors::kInvalidDrive);
  std::string buffer;
  int error = 0;
  if (Env().CurrentDirectory(&buffer, &error) != 0) return failure::FromHostError(error, errors::Operation::Other);
  // DOS gives the path below the root, without the drive and leading separator.
  directory.clear();
  for (char character : std::string_view(buffer).substr(1)) directory += character == '/' ? '\\' : character;
  return {false, 0};
}

uint16_t ExtendedError() { return failure::LastExtendedError(); }

// Gives back the handler it replaces, so a caller can put it back later; nullptr leaves none
// installed, and device failures then go straight to the failing answer.
CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler) {
  const CriticalErrorHandler previous = failure::InstalledHandler();
  failure::InstallHandler(handler);
  return previous;
}

DeviceFailure LastDeviceFailure() { return Dos().deviceFailure; }
void ForgetDeviceFailure() { Dos().deviceFailure = {}; }

bool IdentityOfHandle(uint16_t handle, FileIdentity& identity) {
  OpenFile* file = handles::FileOf(handle);
  struct stat info;
  return file != nullptr && !file->Stat(info).Failed() && IdentityOf(info, identity);
}

bool IdentityOfName(std::string_view name, FileIdentity& identity) {
  const names::HostPath host = names::ToHostPath(name);
  struct stat info;
  int error = 0;
  return host.valid && Env().Stat(host.path, &info, &error) == 0 && IdentityOf(info, identity);
}

// The lookup still ignores case: with "Docs/a.txt" on the host, "docs\a.txt" is found but answers
// false. The Stat is needed as well, since a missing name also counts as spelled.
bool ExistsAsSpelled(std::string_view name) {
  const names::HostPath host = names::ToHostPath(name);
  struct stat info;
  int error = 0;
  return host.valid && host.everyPartAsSpelled && Env().Stat(host.path, &info, &error) == 0;
}

bool IsReadOnlyName(std::string_view name) {
  const names::HostPath host = names::ToHostPath(name);
  struct stat info;
  int error = 0;
  // Only the owner's write bit counts, whoever runs the program: mode 0444 is read-only, 0644 is
  // not. A name that cannot be examined answers false.
  return host.valid && Env().Stat(host.path, &info, &error) == 0 && (info.st_mode & S_IWUSR) == 0;
}

// `identity` is written only when the answer is Found; otherwise it keeps what the caller had in
// it.
NameLookup ExamineName(std::string_view name, FileIdentity& identity) {
  // The file a create of this name would replace, not a case variant beside it.
  const names::HostPath host = names::ToCreatePath(name);
  if (!host.valid) return NameLookup::NoSuchFile;  // a drive this host does not have
  struct stat info;
  int error = 0;
  if (Env().Stat(host.path, &info, &error) == 0) {
    return IdentityOf(info, identity) ? NameLookup::Found : NameLookup::Unknown;
  }
  if (error == ENAMETOOLONG || error == ENOTDIR || error == ELOOP) return NameLookup::UnusableName;
  // ENOENT also covers a missing directory on the way. Other errnos, such as EACCES, leave open
  // whether a file is there, hence Unknown.
  return error == ENOENT ? NameLookup::NoSuchFile : NameLookup::Unknown;
}

}  // namespace platform::dos
