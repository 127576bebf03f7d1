#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "installer/install_progress.h"

// 1 = install for the current user, 0 = for all users. Set by
// "--system-level" and by the setup window's scope buttons.
extern int InstallScope;
// What an unattended run does about a running browser and an older package
// (--close_browser, --allow_downgrade); each 0 or 1. The setup window asks
// the person instead.
struct UpdateOptions {
  int closeBrowser = 0;
  int allowDowngrade = 0;
};
extern UpdateOptions g_updateOptions;
// The setup window's progress bar (range 0 to 100); null in unattended mode.
// Moved through ReportProgress (install_progress.h).
extern HWND g_hProgress;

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

// Why the last RunInstall of this process returned 0 (kNone after one that
// returned 1, or before any): what a deployment tool is told by exit code.
enum class InstallFailure {
  kNone,
  kNotWritable,       // this account may not write the folder, or read-only media
  kInUse,             // a file of the earlier installation is open
  kNoSpace,           // the volume cannot hold the product
  kNotInstallation,   // the folder is not a full path, too long, or holds other things
  kDamaged,           // the one-file setup's embedded package is damaged
  kAlreadyRunning,    // another setup or uninstall holds the setup lock
  kDowngrade,         // the package is older than the installation (unattended, no --allow_downgrade)
  kDeclined,          // the person chose Cancel or No to setup's question
  kOther,             // anything else; the log says what
};
InstallFailure LastInstallFailure();
// Records `failure` as the outcome of the run, for callers that fail before
// RunInstall (the one-file setup's own checks).
void SetInstallFailure(InstallFailure failure);

struct RegistryRoots {
  HKEY registration;  // where the browser's records go
  HKEY scope;         // where the registered-application value goes
};

// Windows before build 9200 keep browser registrations in the machine's
// hive whatever the scope; from 9200 on the scope decides.
RegistryRoots ChooseRegistryRoots(DWORD buildNumber, int installScope);

// Current directory followed by "\Quillvane\*": the product folder's
// contents, copied into a folder made first with its rights. Ends in two
// NULs. False when it would not fit into MAX_PATH.
using ShellPathList = FixedString<MAX_PATH + 1>;
[[nodiscard]] bool ComposeSourcePattern(const wchar_t* currentDirectory, ShellPathList* pattern);

// The code to show when the shell's copy failed (`shellResult` not 0):
// ERROR_DISK_FULL from the copy check first (it names the fault best), then
// the shell's own result where it is a Win32 code, then the copy check's
// other finding, else ERROR_WRITE_FAULT. The shell's results that are its
// own codes (the DE_ values, 0x71 to 0xB7, 0x402, 0x10000) and
// ERROR_CANCELLED (nobody cancelled: no dialog is shown) name nothing;
// never 0.
DWORD ChooseCopyFailureCode(int shellResult, DWORD copyCheckResult);

// "Error. Win32 error code is " followed by `code` in decimal.
using MessageText = FixedString<1024>;
void ComposeErrorCodeMessage(DWORD code, MessageText* text);
