#pragma once

#include <windows.h>

// Called for each file and folder below the walked folder, a folder before
// what it holds. `fullPath` is the entry's path, `relativePath` the part of
// it after the walked folder (starting with a backslash). A result other than
// ERROR_SUCCESS ends the walk.
using TreeVisitor = DWORD (*)(void* context, const wchar_t* fullPath, const wchar_t* relativePath,
                              const WIN32_FIND_DATAW& entry);

// Visits everything below `folder` (not the folder itself). Returns
// ERROR_SUCCESS after the last entry, the first other result of `visit`,
// ERROR_FILENAME_EXCED_RANGE when an entry's path does not fit into MAX_PATH,
// or the error of a folder listing that failed.
DWORD WalkTree(const wchar_t* folder, TreeVisitor visit, void* context);
