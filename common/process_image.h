#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// The program file a running process was started from, read from the
// process itself (not from Toolhelp's file name, which names no folder).

// The full path of the program file that process `processId` runs, in drive
// form ("C:\Apps\Quillvane\chrome.exe"), into `imagePath`. Returns
// ERROR_SUCCESS, or why not: OpenProcess's error (ERROR_ACCESS_DENIED for a
// process this account may not look at, ERROR_INVALID_PARAMETER for one
// that has ended), ERROR_FILENAME_EXCED_RANGE for a path of more than
// MAX_PATH characters, ERROR_PATH_NOT_FOUND for a device path that no drive
// stands for, ERROR_PROC_NOT_FOUND when the system offers no way to read it.
// `imagePath` is empty unless ERROR_SUCCESS.
//
// Where kernel32 has QueryFullProcessImageNameW (Vista and later; looked up
// at run time) that is asked, with the limited query right, which also
// reaches elevated processes. Before Vista (XP, XP x64, Server 2003) the
// NT path GetProcessImageFileNameW gives (psapi.dll, loaded from the
// system folder at run time) is translated through the drive table
// (QueryDosDeviceW). Both answer for 64-bit processes when asked from a
// 32-bit process on 64-bit Windows, which Toolhelp's module list does not.
DWORD ReadProcessImagePath(DWORD processId, PathBuffer* imagePath);
