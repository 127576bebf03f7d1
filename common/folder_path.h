#pragma once

// True when `path` is a full path ("X:\..." or "\\server\share\...") that
// names more than a drive or a share: something other than backslashes
// follows the root.
bool IsFullFolderPath(const wchar_t* path);
