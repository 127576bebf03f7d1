#pragma once

#include <windows.h>

// Deletes `folder` and everything below it, for good. A link (a reparse
// point: a junction, a symbolic link) is removed as a link, and nothing it
// points to is touched: a folder that other accounts could write to must
// not lead the deletion elsewhere. Read-only files are deleted too. What
// cannot be deleted (a file in use) stays, and the rest goes on.
// ERROR_SUCCESS when the folder is gone afterwards or was never there, else
// the first error met.
DWORD DeleteFolderTree(const wchar_t* folder);
