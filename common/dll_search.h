#pragma once

#include <windows.h>

// Where LoadLibrary looks for a DLL named without a folder. Call
// RestrictDllSearch as the very first statement of a program's entry point,
// before anything that may load a DLL, so that a DLL of a system name
// planted in the current folder (a download folder, a share) is not loaded
// in place of the system's own.
//
// Where SetDefaultDllDirectories exists (Windows 8 and later; Vista and 7
// with the update that added it), the search is limited to the system
// folder: neither the program's folder nor the current one nor PATH is
// searched. Elsewhere SetDllDirectoryW(L"") takes the current folder out of
// the search (Windows XP SP1 onward); the program's own folder stays in it.
// Both are looked up at run time, so the programs still start on XP.
//
// It cannot reach what the loader resolves before the program's first
// instruction: the DLLs of the import table and what they import, which the
// system looks for in the program's folder first unless they are KnownDLLs.
// DLLs loaded later, delay-loaded ones included, are covered.
//
// True when the search was restricted by either means; false when this
// Windows has neither function or both calls failed (nothing changed then).

bool RestrictDllSearch();

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryWFunction = BOOL(WINAPI*)(const wchar_t*);

// The same with the two functions given, a null one standing for one this
// Windows lacks: lets a test take the path of a system without
// SetDefaultDllDirectories.
bool RestrictDllSearchWith(SetDefaultDllDirectoriesFunction setDefaultDllDirectories,
                           SetDllDirectoryWFunction setDllDirectory);
