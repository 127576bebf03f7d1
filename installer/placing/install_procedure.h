#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "installer/placing/install_state.h"
#include "installer/window/install_progress.h"

// Installs the package (package_source.h: the one-file setup's own, else
// the product folder "Quillvane" in the current directory) into
// `targetPath` (owned by the caller). A null `owner` is an unattended run,
// else the setup window's. Before anything is changed it checks the folder's
// form, the package, that the folder can be written, the versions of the
// package's and the installed chrome.exe (an older package over a newer
// one: the window asks, an unattended run refuses unless
// g_updateOptions.allowDowngrade), that no process runs from the folder (the
// window offers to close them, an unattended run closes them only with
// g_updateOptions.closeBrowser; running_browser.h), that nothing of an
// earlier installation there is in use and that the volume can hold the
// product once the earlier files are gone. Before those checks
// it settles what a run that was cut off left beside the target
// (SettleSetupLeftovers). Then it puts the files in place: when the volume
// holds two copies, written (copied, or decoded from the setup file) and
// checked in a staged folder beside the target and switched in by renaming
// (folder_switch.h), so that an interruption at any moment leaves a
// complete browser; otherwise it clears the earlier installation (or what
// an interrupted install left) and copies and checks the files in place. It removes their downloaded-file marks, registers the
// browser (unless `noRegistryWrites`), installs the emoji font and creates
// the shortcuts as the flags ask, and starts the browser again when the
// window's run closed it. Failures before the copy is complete are shown in
// message boxes owned by `owner` (null: none) and return 0; later steps
// fail silently. An earlier installation that cannot be moved aside, or is
// found in use right before it would be cleared, is never deleted in part:
// the run ends as in use. Each stage is logged. Returns 1 when the files are
// in place.
int RunInstall(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
               int noRegistryWrites, int ungoogledMode, int classicTheme);

// Runs RunInstall with the same arguments between the source's prepare and
// release. Returns RunInstall's result.
int InstallFromPackage(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
                       int noRegistryWrites, int ungoogledMode, int classicTheme);

struct RegistryRoots {
  HKEY registration;  // where the browser's records go
  HKEY scope;         // where the registered-application value goes
};

// Windows before build 9200 keep browser registrations in the machine's
// hive whatever the scope; from 9200 on the scope decides.
RegistryRoots ChooseRegistryRoots(DWORD buildNumber, int installScope);

// The code to show when the shell's copy failed (`shellResult` not 0):
// ERROR_DISK_FULL from the copy check first (it names the fault best), then
// the shell's own result where it is a Win32 code, then the copy check's
// other finding, else ERROR_WRITE_FAULT. The shell's results that are its
// own codes (the DE_ values, 0x71 to 0xB7, 0x402, 0x10000) and
// ERROR_CANCELLED (nobody cancelled: no dialog is shown) name nothing;
// never 0.
DWORD ChooseCopyFailureCode(int shellResult, DWORD copyCheckResult);

// "Error. Win32 error code is " followed by `code` in decimal, in the
// chosen language; and the message box that shows it, captioned "Error".
using MessageText = FixedString<1024>;
void ComposeErrorCodeMessage(DWORD code, MessageText* text);
void ShowErrorCodeMessage(HWND owner, DWORD code);
