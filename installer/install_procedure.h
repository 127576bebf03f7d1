#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// 1 = install for the current user, 0 = for all users. Set by
// "--system-level" and by the setup window's scope buttons.
extern int InstallScope;
// The setup window's progress bar (range 0 to 100); null in unattended mode.
extern HWND g_hProgress;

// Installs from the product folder "Quillvane" in the current directory into
// `targetPath` (owned by the caller): clears an earlier installation there,
// copies and checks the files, then registers the browser (unless
// `noRegistryWrites`), installs the emoji font and creates the shortcuts as
// the flags ask. Failures before the copy is complete are shown in message
// boxes owned by `owner` (null: none) and return 0; later steps fail
// silently. Returns 1 when the files are in place.
int RunInstall(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
               int noRegistryWrites, int ungoogledMode, int classicTheme);

struct RegistryRoots {
  HKEY registration;  // where the browser's records go
  HKEY scope;         // where the registered-application value goes
};

// Windows before build 9200 keep browser registrations in the machine's
// hive whatever the scope; from 9200 on the scope decides.
RegistryRoots ChooseRegistryRoots(DWORD buildNumber, int installScope);

// Current directory followed by "\Quillvane" (Windows major version below 6:
// the folder itself is copied) or "\Quillvane\*" (its contents), ending in
// two NULs. False when it would not fit into MAX_PATH.
using ShellPathList = FixedString<MAX_PATH + 1>;
[[nodiscard]] bool ComposeSourcePattern(const wchar_t* currentDirectory, DWORD majorVersion,
                                        ShellPathList* pattern);

// "Error. Win32 error code is " followed by `code` in decimal.
using MessageText = FixedString<1024>;
void ComposeErrorCodeMessage(DWORD code, MessageText* text);
