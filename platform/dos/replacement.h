// Replacing a file whole or not at all: the mechanism.
//
// New content goes to a temporary file beside the old one (a random hidden
// name starting ".dravelt-", made with O_EXCL|O_NOFOLLOW, mode 0600, held
// with an flock while it exists); every step works through one descriptor of
// the directory, so a name swapped between the steps cannot redirect the
// file. What a replacement stands for (a plain file, the listing's backup,
// the listing's rewrite) and when it may be committed is decided above this
// file, by the requests and by the listing's transaction.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <string>

#include "platform/dos/buffered_file.h"
#include "platform/dos/descriptor.h"

namespace platform::dos::replacement {

// What the ending-signal handlers need of a temporary file: plain data, so
// they can remove it with one async-signal-safe unlinkat.
struct PendingTemporary {
  volatile sig_atomic_t active = 0;
  int directory = -1;
  char name[32] = {};
  // Not empty: the file is put back at this name instead of removed.
  char restoreAs[256] = {};
};

constexpr size_t kMostAtOnce = 8;
// Hidden names are random: a clash with a file already there is tried again,
// up to this many times.
constexpr int kNameAttempts = 16;

// The signal-safe record of every temporary file this process has made and
// not yet renamed or removed.
struct TemporaryFiles {
  std::array<PendingTemporary, kMostAtOnce> pending{};
  bool cleanupInstalled = false;
  // A directory whose sync after a listing's rename was put off (-1: none):
  // an ending signal syncs it before the process goes.
  volatile sig_atomic_t directoryToSync = -1;
};

// The rights a replacement is given at its commit.
struct Rights {
  mode_t mode = 0600;
  bool changeOwner = false;  // give `owner` and `group` (root), or only a group of one's own (others)
  uid_t owner = 0;
  gid_t group = 0;
};

// One file being replaced. Owned by what writes it (the temporary file's
// descriptor is its writer's, given at the start).
struct Replacement {
  Descriptor directory;      // the directory of both names
  std::string temporaryName{};
  std::string targetName{};  // the name it replaces, inside `directory`
  std::string targetPath{};  // the same as a host path
  bool failed = false;       // met a failed or short write: never committed
  Rights rights;
  size_t pendingSlot = 0;
};

// Creates the temporary file of a replacement of `targetName` in the
// directory open as `directory` (which the replacement takes over; it is
// closed on failure too), and gives its descriptor in `*file`. Old
// temporaries of this directory that no run holds are removed first.
// Answers 0; -1 with *error when the temporary file could not be made, -2
// when it was made but could not be held (and is gone).
int Start(Descriptor directory, const std::string& targetName, const std::string& targetPath, const Rights& rights,
          Replacement& replacement, Descriptor* file, int* error);

// Owner and group first (a change of owner clears the set-id bits), then the
// permission bits, to the temporary file open as `fd`.
int GiveRights(const Replacement& replacement, BufferedFile& file, int* error);

// Renames the temporary file over its target.
int RenameIntoPlace(Replacement& replacement, int* error);

// Swaps the temporary file with the file at its target's name in one step:
// the new file takes the name, the one it replaces stays under the
// temporary name (answered in `*keptName`, with the slot that now puts it
// back at its name on an ending signal). The replacement's bookkeeping of
// that name ends. Answers 0, or -1 with *error (EINVAL and the like where
// the file system cannot swap).
int ExchangeIntoPlace(Replacement& replacement, std::string* keptName, size_t* keptSlot, int* error);

// Removes the temporary file (its descriptor stays its writer's) and ends
// the replacement's bookkeeping; the directory descriptor is closed.
// Answers 0, or -1 with *error when the file could not be removed.
int Remove(Replacement& replacement, int* error = nullptr);

// Ends the bookkeeping of a replacement renamed into place and hands its
// directory's descriptor back.
Descriptor Finish(Replacement& replacement);

// fsync, where EINVAL only says the file cannot be synced (a pipe, a special
// file, a file system without it): there is nothing to commit then.
int Sync(int fd, int* error);
// The same for a buffered file: what waits in its buffer goes out first.
int Sync(BufferedFile& file, int* error);

// Asks the disk to start writing a file now, so a later fsync finds little
// left to wait for. A file system that cannot loses nothing.
int StartWriteback(BufferedFile& file, int* error);

// A hidden name for a temporary file (random, starting ".dravelt-").
std::string RandomTemporaryName();
// A hidden name for an earlier backup kept aside while a run decides
// whether it changes its listing (random, starting ".dravelt-kept-"). No
// sweep ever removes a file of such a name: after a crash it may be the one
// file that still holds lines an earlier run removed.
std::string RandomKeptName();

// A kept name (RandomKeptName) that nothing in the directory open as
// `directory` has yet, so a rename to it replaces nothing. Answers 0, or -1
// with *error.
int UnusedKeptName(int directory, std::string* name, int* error);

// Renames the temporary file of `replacement` to `name` (in its directory)
// and follows it there, for the signal handlers too. Answers 0, or -1 with
// *error (the file keeps its old name then).
int RenameTemporary(Replacement& replacement, const std::string& name, int* error);

// Removes the ".dravelt-" files of the directory open as `directory` (host
// path `path`) that are older than a minute and that no run holds (each run
// holds an flock on its own). Done at most once per directory and run.
void SweepStaleTemporaries(int directory, const std::string& path);

// Notes a hidden file that is not a replacement's temporary, so that an
// ending signal removes it: answers its slot, or kMostAtOnce when full.
// `restoreAs` not empty: an ending signal renames it there instead.
size_t NotePending(int directory, const std::string& name, const std::string& restoreAs = "");
void ForgetPending(size_t slot);

void CloseQuietly(int fd);

// Signals that end the program wait while a commit runs, so a rename is
// never left half done by the handler; one that came meanwhile takes effect
// once the commit is over.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Takes an flock on a hidden file of this run's, so no other run's sweep
// removes it; a file system without locks is no failure.
int HoldFile(int fd, int* error);

}  // namespace platform::dos::replacement
