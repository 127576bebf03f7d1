#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// The folder the one-file setup unpacks into: "Quillvane-setup-" and 16
// random hexadecimal digits, created new below a parent (the temporary
// folder), readable and writable only by this account, SYSTEM and the
// Administrators (a protected DACL: nothing is inherited from a temporary
// folder that every user may write to). Inside it, a marker file names the
// process that made it, so that a later run can tell its own leftovers from
// look-alikes and from a folder still in use.

inline constexpr wchar_t kUnpackFolderPrefix[] = L"Quillvane-setup-";
inline constexpr size_t kUnpackFolderRandomDigits = 16;
inline constexpr wchar_t kUnpackMarkerName[] = L"\\quillvane-setup.marker";

// True when `name` (a file name, no folder) has the unpacking folders' form.
bool IsUnpackFolderName(const wchar_t* name);

// The marker's content for the process `processId` created at `created`
// (FILETIME as 64 bits), into `text`; and the reverse. Parse is false for
// anything that is not such a marker.
using MarkerText = FixedString<128>;
void ComposeUnpackMarker(DWORD processId, ULONGLONG created, MarkerText* text);
[[nodiscard]] bool ParseUnpackMarker(const char* text, size_t length, DWORD* processId,
                                     ULONGLONG* created);

// Creates a new unpacking folder below `parent` with its marker, into
// `folder`. Never takes a folder that exists: another random name is tried.
// Returns the error of the creation that failed.
DWORD CreateUnpackFolder(const wchar_t* parent, PathBuffer* folder);

// Removes the unpacking folders below `parent` that a setup run left when
// it was ended abruptly: those of the right name whose marker names a
// process that no longer runs. A folder without a valid marker, a link, or
// one whose process still runs is kept. Returns how many were removed.
int RemoveUnpackLeftovers(const wchar_t* parent);
