#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "installer/package/package_list.h"

// The longest name setup appends to the installation folder.
inline constexpr wchar_t kLongestInstalledName[] = L"\\uninstall.exe";
// The longest folder whose derived paths all fit into MAX_PATH: 245.
inline constexpr size_t kMaxTargetLength = MAX_PATH - 1 - (sizeof(kLongestInstalledName) / sizeof(wchar_t) - 1);

enum class TargetForm {
  kUsable,
  kTooLong,     // longer than kMaxTargetLength
  kNotFull,     // not "X:\..." nor "\\server\share\...", or names a drive or share root
};

// Judges the text of an installation folder without touching the disk.
TargetForm CheckTargetForm(const wchar_t* path);

enum class TargetContent {
  kMissing,       // nothing of that name
  kClearable,     // an empty folder, or an earlier installation
  kForeign,       // a file, or a folder holding other things
};

// Looks at what stands at `path` now. May be cleared: an empty folder, a
// folder with both "chrome.exe" and "uninstall.exe" (an earlier
// installation), or a folder of which every file and folder, at any depth, is
// also in `product` under the same relative path and of the same kind (what
// an interrupted install left: nothing of the user's).
TargetContent InspectTarget(const wchar_t* path, const PackageList& product);

// The nearest folder, starting at `path` itself and walking up, that exists,
// into `folder`. False when none does (or `path` does not fit): `folder` is
// then empty. A file on the way counts as nothing found.
[[nodiscard]] bool FindNearestExistingFolder(const wchar_t* path, PathBuffer* folder);

// Program Files followed by "\Quillvane": the folder offered when nothing
// else is known. False when the folder query fails or the result would not fit.
[[nodiscard]] bool ComposeDefaultTarget(PathBuffer* path);
