#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "installer/package/product_package.h"

// `windowsDirectory` followed by "\Fonts\NotoEmoji.ttf" into `destination`.
// False when the directory is empty or the result would not fit into
// MAX_PATH; `destination` then holds nothing to use.
[[nodiscard]] bool ComposeFontDestination(const wchar_t* windowsDirectory, PathBuffer* destination);

// Puts the package's "NotoEmoji.ttf" into the Windows fonts folder
// (ProductPackage::PlaceFont: with the fonts folder's inherited rights),
// leaving a font already there unchanged, and adds the fonts folder's file
// to the running system whether or not the package's was put there. No
// registry entry is written, so the font stays available until the system
// restarts. Does nothing when the fonts folder's path cannot be composed in
// full. Reports nothing.
void InstallEmojiFont(ProductPackage* package);
