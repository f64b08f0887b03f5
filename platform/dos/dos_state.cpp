// The layer's program-wide state: version, drive and directory, extended
// error, critical-error handler, identities, request counts and Reset.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include "platform/dos/dos.h"
#include "platform/dos/dos_buffers.h"
#include "platform/dos/dos_counts.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_failure.h"
#include "platform/dos/dos_handles.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/replacement.h"

namespace platform::dos {
namespace {

constexpr Version kHostVersion{5, 0};
Version reportedVersion = kHostVersion;

std::array<uint64_t, static_cast<size_t>(Request::Count_)> requestCounts{};

bool IdentityOf(const struct stat& info, FileIdentity& identity) {
  identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

}  // namespace

namespace counts {
void Count(Request request) { ++requestCounts[static_cast<size_t>(request)]; }
}  // namespace counts

Version GetVersion() { return reportedVersion; }
void SetVersion(Version version) { reportedVersion = version; }

uint8_t CurrentDrive() { return names::kDriveC; }

Answer CurrentDirectory(uint8_t drive, std::string& directory) {
  if (drive != 0 && drive != names::kDriveC + 1) return failure::Fail(errors::kInvalidDrive);
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    return failure::FromHostError(errno, errors::Operation::Other);
  }
  buffer.resize(buffer.find('\0'));
  // DOS gives the path below the root, without the drive and leading separator.
  directory.clear();
  for (char character : std::string_view(buffer).substr(1)) directory += character == '/' ? '\\' : character;
  return {false, 0};
}

uint16_t ExtendedError() { return failure::LastExtendedError(); }

CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler) {
  const CriticalErrorHandler previous = failure::InstalledHandler();
  failure::InstallHandler(handler);
  return previous;
}

bool IdentityOfHandle(uint16_t handle, FileIdentity& identity) {
  const handles::HandleRecord* record = handles::Find(handle);
  struct stat info;
  int error = 0;
  return record != nullptr && Env().Fstat(record->fd, &info, &error) == 0 && IdentityOf(info, identity);
}

bool IdentityOfName(std::string_view name, FileIdentity& identity) {
  const names::HostPath host = names::ToHostPath(name);
  struct stat info;
  int error = 0;
  return host.valid && Env().Stat(host.path, &info, &error) == 0 && IdentityOf(info, identity);
}

NameLookup ExamineName(std::string_view name, FileIdentity& identity) {
  const names::HostPath host = names::ToHostPath(name);
  if (!host.valid) return NameLookup::NoSuchFile;  // a drive this host does not have
  struct stat info;
  int error = 0;
  if (Env().Stat(host.path, &info, &error) == 0) {
    return IdentityOf(info, identity) ? NameLookup::Found : NameLookup::Unknown;
  }
  return error == ENOENT || error == ENOTDIR ? NameLookup::NoSuchFile : NameLookup::Unknown;
}

bool IsCharacterDevice(uint16_t handle) {
  const handles::HandleRecord* record = handles::Find(handle);
  return record != nullptr && record->characterDevice;
}

uint64_t RequestCount(Request request) { return requestCounts[static_cast<size_t>(request)]; }
void ResetCounts() { requestCounts = {}; }

void Reset() {
  // Handles left open are closed on the real host: a test's own environment
  // may already be gone.
  SetEnv(nullptr);
  buffers::FlushEveryHandle();
  for (uint16_t handle : handles::OpenHandles()) {
    int error = 0;
    const int fd = handles::Remove(handle).fd;
    replacement::Drop(fd);
    if (!replacement::HoldsListingLock(fd)) PosixEnv().Close(fd, &error);
  }
  replacement::Reset();
  ResetCounts();
  reportedVersion = kHostVersion;
  failure::InstallHandler(nullptr);
  failure::SetExtendedError(0);
}

}  // namespace platform::dos
