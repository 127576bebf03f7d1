#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "common/unique_resource.h"

// The rights of an installation folder. Program Files keeps ordinary
// accounts out; a folder elsewhere (a volume's root: "C:\Apps\Quillvane")
// would inherit the root's rights, under which every signed-in user may
// change what it holds, and so change the program administrators run. Such
// a folder gets a protected DACL like Program Files': nothing inherited from
// above, and everything below inherits it.

using FolderRightsSddl = FixedString<256>;

// The DACL as SDDL. All users: Administrators and SYSTEM full control,
// Users read and execute. Per user: Administrators and SYSTEM full control,
// and the user (`userSid`, in SDDL's "S-1-5-21-..." form) full control
// instead of Users. Each entry inherited by files and folders below.
// False, with `sddl` empty, when `perUser` has no SID or it does not fit.
[[nodiscard]] bool ComposeFolderRightsSddl(bool perUser, const wchar_t* userSid, FolderRightsSddl* sddl);

// Whether `folder` is one of the Program Files folders (the 64-bit one and
// the 32-bit one) or lies below one, compared ordinally, ignoring case.
bool IsInProgramFiles(const wchar_t* folder);

// Gives the existing folder `folder` the DACL above, for this account when
// `perUser`, through a handle to the folder itself (never through a link at
// its name; refused unless this run's account owns it), and logs what it
// set. Outside Program Files only: there it changes nothing and logs so.
// Returns ERROR_SUCCESS or the error.
DWORD SecureInstallFolder(const wchar_t* folder, bool perUser);

// Makes `folder` (with any missing folders above it) for an installation's
// files, or takes the one there, before any file lands in it:
// - outside Program Files a new folder is created with the DACL above in
//   its SECURITY_ATTRIBUTES, so it is never without it; the folders above
//   that were missing get it too. Then, made or there before, it is opened
//   once, never through a link, and must be a folder owned by this run's
//   account (or, elevated, by the Administrators or SYSTEM), else it is
//   refused with ERROR_DIRECTORY or ERROR_INVALID_OWNER: its owner could
//   change its rights whenever they like, whatever setup sets. One that was
//   there gets the DACL through that handle. On a volume that keeps no
//   rights (FAT, many network shares) it is used without them, logged;
//   elsewhere a DACL that cannot be set fails. The handle goes to `held`
//   (when not null): shared for reading and writing but not for deletion,
//   it keeps the folder (on Windows, the folders above it too) from being
//   renamed while the caller copies into it.
// - in Program Files the folder is made plainly and inherits its rights.
// Each step is logged. ERROR_SUCCESS or the error.
DWORD MakeInstallFolder(const wchar_t* folder, bool perUser, UniqueFile* held = nullptr);

// Replaces the DACL of `path` by the entries its folder passes on (an empty
// explicit DACL, not protected). ERROR_SUCCESS or the error.
DWORD InheritFolderRights(const wchar_t* path);
