// The DOS file requests over the host file system.
//
// Each request answers as INT 21h does: on success `failed` is false and
// `value` holds the result (a handle, a byte count); on failure `failed` is
// true and `value` holds the DOS error code (2 file not found, 3 path not
// found, 4 no free handle, 5 access denied, 15 invalid drive, ...).
//
// Names are DOS names: "\" and "/" both separate, an optional "X:" drive
// prefix, each component looked up case-insensitively on the host.
//
// Device failures (a write-protected or failing disk) do not come back as
// plain error codes: the layer first calls the installed critical-error
// handler with the critical-error code, and the request then fails with
// code 83 (fail on INT 24h) whatever the handler answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_vocabulary.h"

namespace platform::dos {

// Open never cuts the file; sharing bits are accepted and not enforced. An
// open for reading admits a regular file, a FIFO or a socket (reads of which
// block); a device fails with 5.
// Create opens a new, empty file read-write that replaces its name at the
// close (attribute bit 0: the new file is read-only); a directory or a
// read-only file at the name is refused with 5. Read answers 0 at the end.
// Write puts down at most `count` bytes in one host write: a full disk
// gives a short count, not a failure. Close commits a created or written
// file (fsync, and the directory of a new file) and releases the handle
// even when the commit fails.
Answer Open(std::string_view name, uint8_t mode);                  // 3Dh
// Host extension of 3Dh for a file to be copied (read access only): only a
// regular file is admitted (anything else fails with 5), and a symbolic link
// at the name is followed only when its owner is this process's user or the
// owner of its target (else 5). A create after it reuses a name that exists
// in another case only if this name was found in another case.
Answer OpenSource(std::string_view name, uint8_t mode);
Answer Create(std::string_view name, uint16_t attribute);          // 3Ch
Answer Read(uint16_t handle, void* buffer, uint16_t count);        // 3Fh
Answer Write(uint16_t handle, const void* buffer, uint16_t count); // 40h; count 0 cuts the file here
Answer Close(uint16_t handle);                                     // 3Eh (commits a written file)

// Host extensions: replacing a file whole or not at all, and the listing's
// transaction (see listing_transaction.h).
//
// OpenReplacing opens `name` for writing (access write or read-write) as a
// new, empty file that replaces it at a close that met no failure. While a
// listing's transaction is under way it is that listing's rewrite: the name
// must still denote the listing copied, else it fails with 5, extended
// error 32, and nothing is created; the listing is rewritten in place where
// a rename could not keep its owner or its other links, or its directory
// takes no new file; the close commits the rewrite only while the listing is
// unchanged since the copy (else 5, extended error 32), and a rewrite byte
// for byte the listing changes nothing at all.
Answer OpenReplacing(std::string_view name, uint8_t mode);
// The duplicator's create of the backup of the listing locked by
// LockForRewrite (as Create otherwise). Its close renames it into place; its
// waits for the disk are put off until the listing is about to change.
Answer CreateBackup(std::string_view name, uint16_t attribute);
// Locks the file open on `handle` (a duplication's source) against other
// runs until its rewrite is committed or dropped, and checks that its name
// still denotes it: 5 with extended error 32 when another run holds it or
// it was replaced. The handle may be closed meanwhile.
Answer LockForRewrite(uint16_t handle);
// Ends the listing's transaction: its backup made durable, the lock released.
void ReleaseRewriteLock();
// Gives up the replacement written on `handle`: its temporary file goes, the
// old file stays. The handle stays open until closed (a plain handle is
// not touched). True when the handle's file was given up: its close then
// commits nothing.
bool DropReplacement(uint16_t handle);
// Host extension: ends the commit of the last backup made, whose waits for
// the disk are put off until its listing is about to change. Done at the
// latest when the files are all closed at the program end; a failure answers
// as a failed close would (5 with extended error 39 for a full disk).
Answer CompleteBackupCommit();
// Whether the last listing's rewrite was renamed into place but the fsync
// of its directory then failed: replaced, not known to be on the disk.
bool ListingReplacedUnconfirmed();
// Host extension: more listings may follow in this run, so the directory
// sync after a listing's rename may wait for the next one made there (it is
// made at the latest by CompleteBackupCommit at the program end).
void ListingsMayFollow();
// Whether the program end's CompleteBackupCommit failed because a listing
// replaced earlier in the run is not confirmed on the disk; answered once.
bool EarlierListingReplacedUnconfirmed();
// Whether the last listing was to be rewritten in place and could not be,
// because the host has no /proc to reopen its locked descriptor through.
bool ListingInPlaceNeedsProc();

Answer GetStamp(uint16_t handle, Stamp& stamp);        // 5700h
Answer SetStamp(uint16_t handle, const Stamp& stamp);  // 5701h: the access time stays as it is

Version GetVersion();  // 30h: 5.00 on this host (DosState::version)

// Current drive (19h): 0 = A, 1 = B, 2 = C.
uint8_t CurrentDrive();
// Current directory (47h) of a drive (0 = default, 1 = A, 3 = C): the path
// without drive and leading separator; unknown drive fails with 15.
Answer CurrentDirectory(uint8_t drive, std::string& directory);

// Extended error (59h) of the last failed request.
uint16_t ExtendedError();

// Installs a handler and gives back the one it replaces (nullptr: none).
CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler);

// Host extension: the last device failure the layer met (the one it handed
// to the critical-error handler), kept until it is forgotten. The one record
// of device failures: the program's handlers only answer.
DeviceFailure LastDeviceFailure();
void ForgetDeviceFailure();

// Host extension: the identity (device, inode) of an open handle or of a
// name, so two names of one file can be told to be the same file.
bool IdentityOfHandle(uint16_t handle, FileIdentity& identity);
bool IdentityOfName(std::string_view name, FileIdentity& identity);
// Whether a file stands on the host under `name` spelled exactly as given,
// every part in its letter case (no case-insensitive match on the way).
bool ExistsAsSpelled(std::string_view name);
// Whether the file `name` denotes has the read-only attribute (its owner's
// write bit clear), which refuses every open of it for writing; false when
// it cannot be examined.
bool IsReadOnlyName(std::string_view name);
// The file a create of `name` would replace, telling a name that denotes no
// file (nothing to fear from it) from one whose file could not be examined,
// and from a name that cannot be examined because of what it says (too
// long, a file where a directory should be, too many links): a create of it
// fails for that name (3) whatever stands there.
NameLookup ExamineName(std::string_view name, FileIdentity& identity);

// Host extension: `name` with its last part spelled as the file it denotes
// stands on the host (the lookup's case-insensitive match), its drive and
// directories as given; the name as given when no file of another case
// answers it.
std::string SpelledAsOnHost(std::string_view name);

}  // namespace platform::dos
