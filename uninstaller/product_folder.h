#pragma once

// Whether the folder an installation's registration names may be deleted
// with everything in it. The registration can be written by any program of
// the user, so only an existing folder given by a full path below a drive or
// a share of another machine qualifies, compared in its long form (8.3 names
// resolved; a path that cannot be resolved does not qualify), and never a
// folder of the system's own (the Windows and Program Files folders, the
// 64-bit Program Files seen from a 32-bit program too, the user's profile,
// the shell folders and the temporary folder) nor one that holds such a
// folder. A share of this machine ("\\localhost\C$\...") or a device path
// ("\\?\...") never qualifies: it can spell any of those folders.
bool IsRemovableProductFolder(const wchar_t* path);

enum class ProductFolderState {
  kGone,          // empty path, or no such folder: nothing to delete
  kInstallation,  // removable, and holds "chrome.exe" and "uninstall.exe"
  kRefused,       // anything else: it must not be deleted
};

// What the uninstall may do with the folder `path` (the installed folder of
// a lookup result). For kRefused, `*reason` says why, for the log.
ProductFolderState ExamineProductFolder(const wchar_t* path, const wchar_t** reason);
