// Faults written as text, for runs of the program's test build (the
// DRAVELT_FAULTS variable of tests/fault_program/):
//
//   "write:3:ENOSPC,open:2:EACCES@LISTING,shortwrite:1:100@BAK,fsync:2+:EIO"
//
// Faults are separated by commas; each is KIND:N:WHAT[@TEXT] or
// KIND:N+:WHAT[@TEXT]
//   KIND  a host call that can fail, named as in platform/dos/host_calls.def
//         (open, read, write, fsync, renameat, startwriteback, ...), or
//         shortwrite, a write of fewer bytes, or slowread, reads that wait
//   N     the nth call of that kind (1-based, counted from the start) fails
//         once; for slowread the first of the reads that wait
//   N+    from the nth call of that kind on, every one fails, as a full disk
//         stays full; for shortwrite the nth write is short and every later
//         one fails with ENOSPC (not for slowread, whose reads all wait from
//         the nth on anyway)
//   WHAT  an errno name (ENOSPC, EIO, EROFS, ...) or a number; for
//         shortwrite the number of bytes the write puts down; for slowread
//         the milliseconds each read waits
//   TEXT  only calls on host paths containing TEXT count (fd calls count
//         when the fd was opened from such a path)
//
// The entry "buffered" (no colons) asks for the caches over the environment
// (platform::AllCaches()); then "fallocate:N:WHAT[@TEXT]" strikes the nth
// space reservation.
#pragma once

#include <string>

#include "platform/dos/testing/fault_env.h"

namespace platform {

// Sets the faults `text` names on `env`, and `*buffered` when it asks for
// the caches. False when it names none (empty); false with `problem` set,
// and nothing set on `env`, when an entry is malformed.
bool AddFaultsFromText(const std::string& text, FaultInjectingEnv& env, std::string* problem = nullptr,
                       bool* buffered = nullptr);

}  // namespace platform
