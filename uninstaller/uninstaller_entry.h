#pragma once

#include <windows.h>

// The switch that marks the second run, the copy in the temporary folder.
inline constexpr wchar_t kPayloadSwitch[] = L"--payload";
// Uninstall without a person: no message box, no question.
inline constexpr wchar_t kSilentSwitch[] = L"--silent";
// With "--silent": delete the user's browser data too (kept otherwise).
inline constexpr wchar_t kDeleteUserDataSwitch[] = L"--delete_user_data";
// Handed by the first run to the copy: the folder the first run was started
// from, so that the copy removes that installation (started_installation.h).
inline constexpr wchar_t kStartedFromSwitch[] = L"--started_from=";
// Handed by the first run to the copy: the first run's process ID, so that
// the copy passes over that one process (and no other) when it looks for
// programs running from the installed folder.
inline constexpr wchar_t kFirstRunSwitch[] = L"--first_run=";
// Handed by a silent first run to the copy: the value of the first run's
// handle to the record of the copy's calls it watches (copy_watch.h).
inline constexpr wchar_t kWatchSwitch[] = L"--watch=";
// Given by the copy to a process of its own (and to no other): the private
// folder beside the installed folder where the copy set the waiting first
// run's program aside, because the temporary folder lies on another
// volume. That process deletes it once the first run has ended
// (relocation.h).
inline constexpr wchar_t kSetAsideSwitch[] = L"--set_aside=";
// With "--silent": close a running Quillvane as a person would (its windows
// are asked to close; up to 30 seconds) instead of changing nothing.
inline constexpr wchar_t kCloseBrowserSwitch[] = L"--close_browser";

// Exit codes of an uninstall with "--silent", whichever run reports them.
// Without "--silent" the runs keep their own codes (relocation.h,
// uninstall_sequence.h).
inline constexpr int kSilentUninstalled = 0;
inline constexpr int kSilentNotFound = 2;
inline constexpr int kSilentFolderRemains = 3;
// The browser is gone, but something asked for stayed (a registration key,
// a shortcut, setup's leftovers, or user data the system account may not
// delete): the log names it. The same code as a folder that stays: either
// way not everything was removed.
inline constexpr int kSilentIncomplete = 3;
inline constexpr int kSilentCopyFailed = 4;
inline constexpr int kSilentNeedsRights = 5;
inline constexpr int kSilentAlreadyRunning = 6;
// Quillvane runs from the installed folder (and --close_browser was not
// given, or it did not close within 30 seconds): nothing was changed.
inline constexpr int kSilentBrowserRunning = 7;

// What the command line asks for. Each switch counts when its letters occur
// anywhere in an argument after the program's own path (case-sensitive).
struct UninstallOptions {
  bool payload = false;
  bool silent = false;
  bool deleteUserData = false;
  bool closeBrowser = false;
  // The text after "--log=" in the first argument that holds it (see
  // FindLogSwitch); points into the argument vector. Null when none.
  const wchar_t* logFile = nullptr;
  // The text after "--started_from=" in the first argument that starts with
  // it; points into the argument vector. Null when none.
  const wchar_t* startedFrom = nullptr;
  // The text after "--set_aside=" in the first argument that starts with
  // it; points into the argument vector. Null when none.
  const wchar_t* setAside = nullptr;
  // The decimal number after "--first_run=" in the first argument that
  // starts with it; 0 when none, or when it is not a number that fits.
  DWORD firstRunId = 0;
  // The decimal number after "--watch=", read the same way; 0 when none.
  DWORD watchHandle = 0;
  // The text after "--language=" (FindLanguageSwitch in texts.h); points
  // into the argument vector. Null when none.
  const wchar_t* language = nullptr;
};

UninstallOptions ScanUninstallCommandLine(int argc, wchar_t* const* argv);

// The program's name in the log's first and last lines.
inline constexpr wchar_t kUninstallerLogName[] = L"Quillvane Uninstaller";

// The uninstaller's entry: with "--set_aside=" it deletes that folder once
// the processes its marker names have ended (RemoveSetAsideFolder); with
// "--payload" among the arguments it runs the uninstall sequence, otherwise
// it relocates itself to the temporary folder and starts the copy. Opens the log "--log=" names and closes it with the
// exit code. Returns the process exit code.
int UninstallerMain();

// True when an argument after the program's own path contains "--payload"
// (case-sensitive, anywhere in it).
bool HasPayloadSwitch(int argc, wchar_t* const* argv);
