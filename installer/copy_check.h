#pragma once

#include <windows.h>

// Checks that every file below `sourceFolder` arrived below `targetFolder`
// with the same relative path and size. Returns ERROR_SUCCESS, or the code
// that names the first fault found: ERROR_DISK_FULL when the target's volume
// has no room left for what is missing, ERROR_FILE_NOT_FOUND for a missing
// file or folder, ERROR_WRITE_FAULT for a file that arrived short or long,
// ERROR_FILENAME_EXCED_RANGE for a path that does not fit into MAX_PATH, or
// the error of a folder listing that failed.
DWORD CheckCopiedTree(const wchar_t* sourceFolder, const wchar_t* targetFolder);
