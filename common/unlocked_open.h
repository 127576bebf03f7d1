#pragma once

#include <windows.h>
#include <winternl.h>

#include "common/unique_resource.h"

// Opens of names another account may have put in place (entries of the
// temporary folder, of the folder above a target like C:\Quillvane, of a
// log folder), made so that they never wait on an opportunistic lock.
//
// An open that asks for more than to read or write attributes and to wait
// on the handle (READ_CONTROL, reading, appending, DELETE...) breaks a batch
// or exclusive oplock that its holder took on the file or folder, and waits,
// with no time limit, until the holder acknowledges the break: a run as the
// system account would stall for ever, holding the setup lock. These opens
// go through NtCreateFile with FILE_COMPLETE_IF_OPLOCKED: the open returns at
// once, and when it had to start such a break (STATUS_OPLOCK_BREAK_IN_PROGRESS,
// which counts as a success) the handle is closed again and the open refused,
// as for any other name that cannot be used.

// Windows' ERROR_OPLOCK_BREAK_IN_PROGRESS: the refusal of an open that met
// an oplock.
constexpr DWORD kErrorOplockBreakInProgress = 742;

// NtCreateFile's dispositions used here.
constexpr ULONG kNtFileOpen = 1;
constexpr ULONG kNtFileCreate = 2;

// Opens (kNtFileOpen) or creates (kNtFileCreate) `name`: with `folder` null,
// a Win32 path (made full as CreateFileW makes it, GetFullPathNameW); else a
// name inside the folder open as `folder`. The object itself is opened, never what a link in its place
// leads to (FILE_OPEN_REPARSE_POINT), for synchronous I/O, with `access`
// (SYNCHRONIZE added), `share` and NtCreateFile's `options` (such as
// FILE_NON_DIRECTORY_FILE or FILE_OPEN_FOR_BACKUP_INTENT, the open
// CreateFileW makes with FILE_FLAG_BACKUP_SEMANTICS). ERROR_SUCCESS with
// `*handle` set, or the error: kErrorOplockBreakInProgress when the name is
// under an oplock, ERROR_ALREADY_EXISTS when a name to create exists.
// `security`, when not null, is the new object's security descriptor, and
// `attributes` its file attributes (for kNtFileCreate).
DWORD OpenUnlocked(HANDLE folder, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, UniqueFile* handle, PSECURITY_DESCRIPTOR security = nullptr,
                   ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// Opens the file `path` (a Win32 path, made full) for reading, shared as
// `share`, without waiting on an oplock: a program's own image or setup
// file, whose path its starter chose. Unlike OpenUnlocked, a link in its
// place is followed, as CreateFileW follows it, and the handle must be a
// file on a disk (ERROR_BAD_FILE_TYPE for a device or pipe, whose server
// could only identify this process anyway). ERROR_SUCCESS with `*handle`
// set, or the error: kErrorOplockBreakInProgress under an oplock.
DWORD OpenUnlockedFileToRead(const wchar_t* path, ULONG share, UniqueFile* handle);

// What OpenUnlocked does, for a name inside `folder` (not null) given by
// its length in characters, not terminated (an entry of a folder's
// listing).
DWORD OpenUnlockedEntry(HANDLE folder, const wchar_t* name, size_t length, ACCESS_MASK access, ULONG share,
                        ULONG options, UniqueFile* handle);

// NtSetInformationFile on the object open as `handle`: a rename, a
// deletion, a change of attributes. Made as a WatchedCall (call_watch.h):
// one that waits on another account's oplock for longer than the limit is
// cut off and refused (kErrorOplockBreakInProgress). ERROR_SUCCESS or the
// Win32 error.
DWORD SetOpenedFileInformation(HANDLE handle, void* information, ULONG size, FILE_INFORMATION_CLASS kind);

// Renames the object open as `handle` (with DELETE) to `name`, `length`
// characters, not terminated: with `root` null a full NT path
// ("\??\C:\..."), else a name inside the folder open as `root`; never over
// an existing one (SetOpenedFileInformation). ERROR_SUCCESS or the error.
DWORD RenameOpenedFile(HANDLE handle, HANDLE root, const wchar_t* name, size_t length);

// The same to the full Win32 path `to` on the object's volume.
DWORD RenameOpenedFileTo(HANDLE handle, const wchar_t* to);

// Renames the file or folder `from` (a full Win32 path) to the full path
// `to` on the same volume, never over an existing one: opened itself (no
// link followed) with DELETE through OpenUnlocked, so that one under an
// oplock is refused (kErrorOplockBreakInProgress) instead of waited for,
// then renamed through that handle (RenameOpenedFileTo), as MoveFileExW
// would rename it.
DWORD RenameUnlocked(const wchar_t* from, const wchar_t* to);

// Marks the file or folder open as `handle` (with DELETE) deleted: it goes
// as its last handle closes (SetOpenedFileInformation). ERROR_SUCCESS or
// the error.
DWORD MarkOpenedFileDeleted(HANDLE handle);

// Deletes the file `path` (not a folder; a link as the link itself) through
// an OpenUnlocked handle. ERROR_SUCCESS also when there is none.
DWORD DeleteFileUnlocked(const wchar_t* path);

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);

// Tests only: the NtCreateFile that OpenUnlocked calls instead of ntdll's
// (null: ntdll's again), to answer as Windows answers an open under an
// oplock, which Wine never does.
void SetNtCreateFileForTesting(NtCreateFileFn create);

// Tests only: the NtSetInformationFile that SetOpenedFileInformation calls
// instead of ntdll's (null: ntdll's again), to wait as Windows waits for a
// break that is never acknowledged.
void SetNtSetInformationFileForTesting(NtSetInformationFileFn set);
