#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// Private folders that a program makes in a folder every user may write to
// (the temporary folder, C:\Windows\Temp for the system account before
// Windows 11): a fixed prefix and 16 random hexadecimal digits, created new
// and readable and writable only by this account, SYSTEM and the
// Administrators (a protected DACL: nothing is inherited from the parent).
// Inside each, a marker file names the processes that use it, so that a
// later run can tell its own leftovers from look-alikes and from a folder
// still in use.

// What tells one program's folders from another's.
struct PrivateFolderKind {
  const wchar_t* prefix;      // the folder name before its random digits
  const wchar_t* markerName;  // the marker's file name inside the folder
  const char* title;          // the marker's first line, without its "\r\n"
};

inline constexpr size_t kPrivateFolderRandomDigits = 16;

// A process a marker names: its ID and its creation time (FILETIME as 64
// bits), which tells it from a later process that got the same ID.
struct MarkerProcess {
  DWORD id;
  ULONGLONG created;
};
inline constexpr size_t kMaxMarkerProcesses = 2;

// True when `name` (a file name, no folder) has the form of `kind`'s folders.
bool IsPrivateFolderName(const PrivateFolderKind& kind, const wchar_t* name);

// The marker's content: the title line, then one line
// "process PPPPPPPP TTTTTTTTTTTTTTTT" (hexadecimal) for each of `count`
// processes (1 to kMaxMarkerProcesses); and the reverse, which is false for
// anything that is not such a marker.
using MarkerText = FixedString<160>;
void ComposeFolderMarker(const PrivateFolderKind& kind, const MarkerProcess* processes, size_t count,
                         MarkerText* text);
[[nodiscard]] bool ParseFolderMarker(const PrivateFolderKind& kind, const char* text, size_t length,
                                     MarkerProcess (&processes)[kMaxMarkerProcesses], size_t* count);

// Creates a new folder of `kind` below `parent` with its marker naming this
// process, into `folder` (empty on failure). Never takes a folder that
// exists: another random name is tried. Returns the error of the step that
// failed.
DWORD CreateMarkedFolder(const PrivateFolderKind& kind, const wchar_t* parent, PathBuffer* folder);

// Rewrites the marker of `folder` (made by CreateMarkedFolder in this run)
// so that it names this process and `process` (whose ID is `processId`)
// too: a process this run started that works from the folder and may
// outlive this one.
DWORD AddMarkerProcess(const PrivateFolderKind& kind, const wchar_t* folder, HANDLE process, DWORD processId);

// Removes the one folder `folder` of `kind` once its marker names no process
// that still runs, when it is owned by this run's account
// (IsOwnedByThisRun), is no link and holds a valid marker: checked and
// deleted through one handle (DeleteOpenedTree). Whether it went, is still
// in use, is not this account's (or cannot be opened), or was kept for
// another reason (logged).
enum class MarkedFolderResult { kRemoved, kInUse, kNotOwned, kKept };
MarkedFolderResult RemoveMarkedFolder(const PrivateFolderKind& kind, const wchar_t* folder);

// Removes the folders of `kind` below `parent` that earlier runs left: those
// of the right name, owned by this run's account (IsOwnedByThisRun), whose
// marker names no process that still runs, each through RemoveMarkedFolder. A folder without a valid marker,
// another account's, a link, or one still in use is kept and logged.
// At most kMaxLeftoversExamined folders of this run's own are examined in
// one call, and at most kMaxEntriesLookedAt entries of the listing looked
// at (the rest wait for a later run, logged): anyone may make folders of
// such names in a shared temporary folder, and each costs opens; another
// account's look-alikes cost one open to read the owner and count only
// toward the larger bound, so that they cannot keep this run's own from
// being cleaned. Returns how many were removed.
inline constexpr int kMaxLeftoversExamined = 64;
inline constexpr int kMaxEntriesLookedAt = 4096;
int RemoveMarkedLeftovers(const PrivateFolderKind& kind, const wchar_t* parent);
