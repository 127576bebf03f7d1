#pragma once

#include <string>

namespace qvtest {

// The Windows form of a Linux path, through Wine's Z: drive.
std::wstring FromUnixPath(const std::string& unixPath);

// The folder named by an environment variable that holds a Linux path
// (QV_BIN_DIR, QV_TEST_OUT), in Windows form. Empty when unset.
std::wstring FolderFromEnvironment(const char* name);

}  // namespace qvtest

namespace qvtest {

// The Linux path of a Windows path (Wine's wine_get_unix_file_name). Empty
// when it cannot be had.
std::string ToUnixPath(const std::wstring& windowsPath);

// Makes `link` a Linux symbolic link to the folder `target` (both Windows
// paths) by running /bin/ln, which Wine starts as a Linux program. Under
// Wine such a link shows as a directory reparse point (attributes 0x410):
// the nearest to a junction Wine makes real. True when the link is there.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);

// Sets the Linux mode of `path` (a Windows path) with /bin/chmod, which
// Wine starts as a Linux program; Wine makes a file's rights up from it.
bool SetLinuxMode(const std::wstring& path, const wchar_t* mode);

// Removes `folder` and everything below it with Linux's rm -rf, which never
// follows a link: a test's clean-up that cannot reach what a link points to.
bool RemoveTreeLinkSafe(const std::wstring& folder);

}  // namespace qvtest
