#pragma once

#include <windows.h>

#include "installer/package/package_list.h"

// Checks that every entry of `product` arrived below `targetFolder` with the
// same relative path, kind and, for a file, size. Returns ERROR_SUCCESS, or
// the code that names the first fault found: ERROR_DISK_FULL when the
// target's volume has no room left for what is missing, ERROR_FILE_NOT_FOUND
// for a missing file or folder, ERROR_WRITE_FAULT for a file that arrived
// short or long, ERROR_FILENAME_EXCED_RANGE for a path that does not fit
// into MAX_PATH.
DWORD CheckCopiedTree(const PackageList& product, const wchar_t* targetFolder);
