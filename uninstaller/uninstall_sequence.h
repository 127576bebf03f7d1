#pragma once

#include "common/fixed_string.h"
#include "uninstaller/uninstaller_entry.h"

// The second run: finds the installation (the one the first run was
// started from, when an uninstall entry names that folder, and then that
// root's registration alone; otherwise through the registration), makes
// sure it may remove that registration and that the folder is an
// installation, asks whether to uninstall and whether to keep the user's
// data, deletes the product folder (keeping the user data should it lie
// inside), then on request the data, what an interrupted setup left beside
// the folder, the registration and the shortcuts.
// Nothing is deleted before both checks have passed, and nothing at all
// while another setup or uninstall holds the setup lock, which this run
// holds from its start to its end.
//
// After the questions and before anything is deleted, Quillvane running
// from the installed folder is asked to close ("Quillvane is running...",
// OK or Cancel; "Quillvane did not close..." with Retry while it stays), as
// a person would close it and never by force; Cancel removes nothing.
//
// With `options.silent` no message box is shown and nothing is asked: the
// uninstall goes ahead, keeping the user's data unless
// `options.deleteUserData`; a running Quillvane is closed only with
// `options.closeBrowser` and otherwise, or when it stays, nothing is removed.
//
// Returns the exit code:
// | situation                                      | interactive | silent |
// | nothing found                                  | 1           | 2      |
// | the user said No                               | 1           | -      |
// | Quillvane runs and was not closed (Cancel)     | 1           | 7      |
// | the folder is not an installation's, or stays  | 0           | 3      |
// | a key, shortcut or leftover stays; user data    | 0           | 3      |
// |   asked to be deleted as the system account     |             |        |
// | the registration cannot be removed (rights)    | 0           | 5      |
// | another setup or uninstall is running          | 0           | 6      |
// | uninstalled                                    | 1           | 0      |
int RunUninstallSequence(const UninstallOptions& options);

// The browser's keys under HKEY_CURRENT_USER that hold user data, each after
// its subkeys.
extern const wchar_t* const kUserDataKeys[9];

// "\Quillvane\User Data" below the local application-data folder: the
// LOCALAPPDATA variable or, where it is not set (Windows XP), the shell's
// local application-data folder. False, with `path` empty, when neither
// gives a folder or the result does not fit.
[[nodiscard]] bool ComposeUserDataPath(PathBuffer* path);
