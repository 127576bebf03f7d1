#pragma once

#include <windows.h>

#include "common/unique_resource.h"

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
// `opened`, when not null, is the folder itself, open: its final path is
// read from that handle rather than from a new open of `path`.
bool IsRemovableProductFolder(const wchar_t* path, HANDLE opened = nullptr);

enum class ProductFolderState {
  kGone,          // empty path, or no such folder: nothing to delete
  kInstallation,  // removable, and holds "chrome.exe" and "uninstall.exe"
  kRefused,       // anything else: it must not be deleted
};

// What the uninstall may do with the folder `path` (the installed folder of
// a lookup result). For kRefused, `*reason` says why, for the log.
//
// The folder is opened once (OpenHeldFolder: not through a link, and from
// then on nobody can rename or delete it) and checked through that handle:
// a folder, not a link (by the handle's attributes and, as Wine shows a
// link only so, by the path's), its final path for the protected folders,
// and the file ID that the path still leads to after the checks by path.
// For kInstallation the handle is handed to `held` (when not null):
// everything of the installation is to be deleted through it.
ProductFolderState ExamineProductFolder(const wchar_t* path, const wchar_t** reason, UniqueFile* held = nullptr);
