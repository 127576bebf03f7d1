#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "installer/package/package_list.h"

// What must hold before an earlier installation is cleared, so that a
// re-install that could not finish leaves it as it was.

// Tries to create (and at once deletes) a hidden temporary file in
// `targetPath`, or, when that does not exist yet, in the nearest folder above
// it that does; that folder goes into `probedFolder`. Returns ERROR_SUCCESS
// when the file could be created or when `targetPath` is a file (the clearing
// guard refuses it later), else the creation's error: ERROR_ACCESS_DENIED for
// a folder this process may not write (no administrator rights, say),
// ERROR_WRITE_PROTECT for read-only media.
DWORD ProbeWriteAccess(const wchar_t* targetPath, PathBuffer* probedFolder);

// True for the codes of ProbeWriteAccess that mean the folder cannot be
// written by this process, as opposed to some other fault.
bool IsWriteRefusal(DWORD code);

// ERROR_SUCCESS when neither `folder` itself nor anything below it is open
// in another process in a way that would stop its deletion: a file opened
// without sharing it fully for deletion, or mapped as a running program or
// library; a folder that is some process's current directory or otherwise
// held open without delete sharing. Otherwise the error of the first open
// that failed (ERROR_SHARING_VIOLATION, typically), and `blocked` names
// that entry. Entries that vanish during the walk are skipped.
DWORD FindEntryInUse(const wchar_t* folder, PathBuffer* blocked);

// The space of the files below `folder`, each rounded up to
// `clusterBytes`, into `total`. Returns what WalkTree returns.
DWORD MeasureTree(const wchar_t* folder, ULONGLONG clusterBytes, ULONGLONG* total);

// ERROR_SUCCESS when the volume of `targetPath` can hold the files of
// `product` once whatever `targetPath` holds now has been deleted
// (its free space for this user plus what `targetPath` occupies covers the
// product; both counted in the volume's clusters). ERROR_DISK_FULL when it
// cannot. ERROR_SUCCESS too when the volume cannot be asked: the copy check
// still catches a full disk then. `*roomBeside` tells whether the product
// fits beside what `targetPath` holds now, with one cluster to spare for
// setup's marker (true too when the volume cannot be asked).
DWORD CheckRoomForProduct(const wchar_t* targetPath, const PackageList& product, bool* roomBeside);
