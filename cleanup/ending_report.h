// The one line a failing run leaves on standard error, for scripts and for
// whoever reads a cron mail: "dravelt: NAME: REASON (error N)" for a
// failure while a listing or list file is worked on, "dravelt: REASON"
// otherwise. The line is made in place, without allocating, so it can still
// be given when memory has run out; the first failure of a run is the one
// reported.
#pragma once

#include <cstdint>
#include <string_view>

#include "cleanup/state.h"

namespace cleanup {

// What the run works on from now on (`spelledName` must outlive the work).
void NoteWork(WorkKind kind, std::string_view spelledName);

// A raised error number, with the short text for it on the file worked on.
void ReportRaisedError(int16_t errorNumber);
// A failed duplication of the listing, with the DOS text for its code.
void ReportDuplicationFailure(int16_t dosErrorCode, std::string_view dosText);
// A failure that concerns no file: "dravelt: REASON".
void ReportFailure(std::string_view reason);
// Standard output could not be written (errno `error`).
void ReportLostStdout(int error);

// The short text of an error number on the kind of file worked on.
std::string_view ReasonForErrorNumber(int16_t errorNumber, WorkKind kind);

}  // namespace cleanup
