#pragma once

// The second run: finds the installation through its registration, asks
// whether to uninstall and whether to keep the user's data, deletes the data
// on request, the product folder, every registration and the shortcuts.
// Returns the exit code: 1 when nothing was found, when the user said No, or
// at the end; 0 when the product folder could not be removed.
int RunUninstallSequence();

// The browser's keys under HKEY_CURRENT_USER that hold user data, each after
// its subkeys.
extern const wchar_t* const kUserDataKeys[9];
