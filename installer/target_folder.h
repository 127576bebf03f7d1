#pragma once

#include <windows.h>

#include "common/fixed_string.h"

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

// Looks at what stands at `path` now: only an empty folder or a folder with
// both "chrome.exe" and "uninstall.exe" may be cleared.
TargetContent InspectTarget(const wchar_t* path);

// Program Files followed by "\Quillvane": the folder offered when nothing
// else is known. False when the folder query fails or the result would not fit.
[[nodiscard]] bool ComposeDefaultTarget(PathBuffer* path);
