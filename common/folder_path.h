#pragma once

#include "common/fixed_string.h"

// True when `path` is a full path ("X:\..." or "\\server\share\...") that
// names more than a drive or a share: something other than backslashes
// follows the root.
bool IsFullFolderPath(const wchar_t* path);

// True for the "." and ".." entries a folder listing starts with.
bool IsDotEntry(const wchar_t* name);

// `folder` followed by `name` (which starts with a backslash) into `path`.
// False when `folder` is empty (the name would then stand for a file at the
// root of the current drive) or the result would not fit into MAX_PATH;
// `path` then holds nothing to use: a cut path must not name anything.
[[nodiscard]] bool ComposeFolderFile(const wchar_t* folder, const wchar_t* name, PathBuffer* path);

// The folder that holds `path` ("C:\Apps" for "C:\Apps\Quillvane", "C:" for
// "C:\Quillvane"): everything before its last backslash, backslashes at its
// end passed over. False, with `parent` empty, when no folder comes before
// the last name.
[[nodiscard]] bool ComposeParentFolder(const wchar_t* path, PathBuffer* parent);

// The shell folder `csidl` (SHGetFolderPathW, current path) followed by
// `name`, as ComposeFolderFile composes it. False, with `path` empty, when
// the folder cannot be had or is empty, or the result would not fit.
[[nodiscard]] bool ComposeShellFolderFile(int csidl, const wchar_t* name, PathBuffer* path);

// True when `folder` holds both "chrome.exe" and "uninstall.exe" as files:
// what an installation of the product, complete or cut short at its end,
// always has (both go last when it is deleted).
bool HoldsInstallation(const wchar_t* folder);
