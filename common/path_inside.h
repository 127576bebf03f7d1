#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// Whether a file lies inside a folder, by its path alone: the pure part of
// finding the processes that run from an installation (folder_processes.h).

// True when `path` names something strictly below `folder`, at any depth:
// `folder` (with or without a trailing backslash) followed by a backslash
// and at least one more character. Compared without regard to case, as
// Windows compares file names; "C:\Quillvane2\chrome.exe" is not inside
// "C:\Quillvane". Paths longer than MAX_PATH characters compare as not
// inside. Both paths are taken as they are: make them full and long first.
bool IsPathInsideFolder(const wchar_t* path, const wchar_t* folder);

// One entry of the table that maps MS-DOS drives to the NT devices behind
// them, as QueryDosDeviceW reports them: "C:" -> "\Device\HarddiskVolume1".
struct DriveDevice {
  wchar_t drive[3];         // "C:"
  wchar_t device[MAX_PATH]; // "\Device\HarddiskVolume1"
};

// Rewrites an NT device path (what GetProcessImageFileNameW returns, for
// one) into the drive path it stands for, using the first of `count`
// entries of `drives` whose device is followed in `devicePath` by a
// backslash: "\Device\HarddiskVolume1\Apps\chrome.exe" -> "C:\Apps\chrome.exe".
// False, `dosPath` unchanged, when no drive matches or the result would not
// fit.
bool TranslateDevicePath(const wchar_t* devicePath, const DriveDevice* drives, size_t count,
                         FixedString<MAX_PATH>* dosPath);
