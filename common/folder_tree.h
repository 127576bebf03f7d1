#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "common/unique_resource.h"

// Folder trees that setup and the uninstaller make and delete, handled so
// that a folder other accounts can write to (the system account's temporary
// folder, the parent of a target like C:\Quillvane) cannot lead them
// elsewhere.
//
// Every deletion works from open handles: the folder is opened without
// following a link (FILE_FLAG_OPEN_REPARSE_POINT), the handle's own
// attributes say what it is, its entries are listed through the handle and
// opened relative to it (NtOpenFile with a root directory, XP and later),
// again without following links, and each is deleted through its own
// handle (FileDispositionInformation). A link (a junction, a symbolic link,
// any reparse point) is removed as a link; nothing is ever deleted through
// one, even when an entry is swapped for a link between its listing and
// its deletion. Read-only files are deleted too. What cannot be deleted (a
// file in use) stays, and the rest goes on; but once a deletion held up by
// another account's oplock was cut off (call_watch.h), the deletion ends
// there with kErrorOplockBreakInProgress: the next entries would likely be
// held up too, each for the whole limit.

// Opens `path` for a tree deletion: the object itself (a link is not
// followed) with the rights to list, read its owner and delete it. Such an
// open would wait on an oplock: one under another account's oplock is
// refused instead (OpenUnlocked, kErrorOplockBreakInProgress). The error,
// or ERROR_SUCCESS with `*handle` set.
DWORD OpenTreeRoot(const wchar_t* path, UniqueFile* handle);

// Deletes the folder (or link, or file) open as `handle` and everything
// below it, as described above. ERROR_SUCCESS when it is marked deleted
// (gone once `handle` closes), else the first error met.
DWORD DeleteOpenedTree(HANDLE handle);

// Deletes `folder` and everything below it (OpenTreeRoot, DeleteOpenedTree).
// A `folder` that is a link is removed as a link. ERROR_SUCCESS when the
// folder is gone afterwards or was never there, ERROR_DIRECTORY for a file,
// else the first error met.
DWORD DeleteFolderTree(const wchar_t* folder);

// An installed folder, held from its checks to its deletion: opened once,
// itself and never what a link in its place leads to, to list it and read
// its attributes and owner, shared for reading and writing but not for
// deletion, so that nobody can rename it, delete it or swap it for a link
// while it is held (and, on Windows, rename a folder above it). It asks for
// no DELETE access: that would shut out every program that opens the
// folder without sharing deletion (a current directory, a folder listing)
// for as long as the uninstall asks its questions. The error, or
// ERROR_SUCCESS with `*handle` set.
DWORD OpenHeldFolder(const wchar_t* path, UniqueFile* handle);

// Lets go of the folder held as `*held` (OpenHeldFolder), emptied by then,
// and deletes it through a new handle to `path` that follows no link, and
// only when that handle is the held folder itself (same volume and file
// ID): a link or another folder put at the path meanwhile stays.
// ERROR_SUCCESS when the folder is gone.
DWORD DeleteHeldFolder(UniqueFile* held, const wchar_t* path);

// Decides, for an entry of a folder (its name, `length` characters, not
// terminated), whether it stays.
using KeepEntry = bool (*)(const wchar_t* name, size_t length, void* context);

// Deletes every entry of the folder open as `folder` that `keep` (null:
// none) does not keep, each as DeleteOpenedTree deletes, relative to the
// folder. ERROR_SUCCESS when all of them went, else the first error met.
DWORD DeleteFolderEntries(HANDLE folder, KeepEntry keep, void* context);

// Deletes the entry `name` of the folder open as `folder` (a file, a folder
// with everything below it, a link as a link). ERROR_SUCCESS also when there
// is none.
DWORD DeleteFolderEntry(HANDLE folder, const wchar_t* name);

// Renames the entry `name` of the folder open as `folder` to the full path
// `target` (on the same volume; an existing `target` is not replaced), or
// the file at the full path `source` to `name` in that folder.
DWORD MoveEntryOut(HANDLE folder, const wchar_t* name, const wchar_t* target);
DWORD MoveFileIn(const wchar_t* source, HANDLE folder, const wchar_t* name);
// Renames the file `name` of the folder open as `folder` to `targetName` in
// the folder open as `target` (on the same volume; never over an existing
// one): both ends reached through handles, never through a path.
DWORD MoveEntryInto(HANDLE folder, const wchar_t* name, HANDLE target, const wchar_t* targetName);

// How many entries the folder open as `folder` holds that `keep` (null:
// none) does not keep; the error when it cannot be listed.
DWORD CountFolderEntries(HANDLE folder, KeepEntry keep, void* context, size_t* count);

// Whether the object open as `handle` (with READ_CONTROL) belongs to this
// run: its owner is this account (the token's user or default owner), or,
// when this process runs as SYSTEM or with the Administrators group
// enabled, the Administrators or SYSTEM. Folders other accounts made in a
// shared folder are theirs, whatever they are named: never setup's.
bool IsOwnedByThisRun(HANDLE handle);

// Whether this process runs as SYSTEM or with the Administrators group
// enabled (an elevated run).
bool RunsElevated();

// Whether `owner` is this account (the token's user or default owner), or
// the Administrators or SYSTEM: with `elevatedOnly` those two only when this
// process runs as SYSTEM or with the Administrators group enabled.
bool IsThisRunsOwner(PSID owner, bool elevatedOnly);

// Reads at most `capacity` bytes of the file `name` inside the folder open as
// `folder` (null: `name` is a full path), on the calling thread, through an
// open that follows no link and refuses a file under another account's
// oplock at once (OpenUnlocked). True with `*length` set when it was read;
// a file longer than `capacity` reads as `capacity` bytes.
bool ReadFileInFolder(HANDLE folder, const wchar_t* name, char* buffer, DWORD capacity, DWORD* length);

// Creates the new folder `path` (never one that exists:
// ERROR_ALREADY_EXISTS), readable and writable only by this account, SYSTEM
// and the Administrators, with a protected DACL (nothing inherited from a
// folder others may write to). ERROR_SUCCESS or the error.
DWORD CreatePrivateFolder(const wchar_t* path);

// The temporary folder, ending in a backslash: GetTempPath2W where Windows
// has it (the system account then gets its own private one,
// C:\Windows\SystemTemp), else GetTempPathW. False when it cannot be had.
bool GetTemporaryFolder(PathBuffer* folder);
