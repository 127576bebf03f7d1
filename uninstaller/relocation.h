#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "common/private_folder.h"
#include "uninstaller/uninstaller_entry.h"

// The folder the copy runs from: a private folder (common/private_folder.h)
// in the temporary folder, "Quillvane-uninstall-" and 16 random hexadecimal
// digits, whose marker names the first run and the copy. It stays after the
// uninstall (a running program cannot delete itself), with the installed
// folder's uninstall.exe as "uninstall.old" in it after a silent uninstall;
// the next uninstall deletes it once neither process runs.
// The same kind of folder, made by the copy beside an installed folder on
// another volume than the temporary folder, holds the waiting first run's
// program there instead (a rename cannot cross volumes), and is deleted by
// RemoveSetAsideFolder once the first run has ended.
inline constexpr PrivateFolderKind kCopyFolder = {L"Quillvane-uninstall-", L"quillvane-uninstall.marker",
                                                  "Quillvane uninstaller's copy"};
inline constexpr wchar_t kCopyName[] = L"uninstall.exe";

// How long a silent first run waits for its copy. The copy asks nothing
// when silent, and its own waits are bounded (the longest, 30 seconds for a
// running browser to close); far longer means it is stuck, and the
// deployment tool waiting for this process learns so before its own limit
// (commonly an hour or two) ends the run without a code.
inline constexpr DWORD kCopyWaitMs = 30 * 60 * 1000;

// The first run: removes the private folders that earlier uninstalls left
// in the temporary folder (GetTemporaryFolder) once their processes ended,
// makes a new one, puts a fresh copy of the running program into it as
// "uninstall.exe" and starts it, without a console of its own, with
// "--payload" followed by this run's switches ("--silent",
// "--delete_user_data", "--close_browser", and "--log=" with the open log's
// absolute path), the folder this run was started from and this run's
// process ID. The copy is checked to hold exactly the program's bytes and
// kept open against writing and deletion until it has started; it starts
// suspended and runs only once the marker names it.
//
// Interactive: returns 0 once the copy has started, without waiting (the
// copy asks its questions on its own); on a failure shows one message
// (caption "Uninstaller") and returns 1.
// With "--silent": shows nothing, waits for the copy to end, at most
// kCopyWaitMs, cutting off meanwhile any call of the copy that another
// account's oplock holds up (copy_watch.h; "--watch="), and returns its
// exit code, or kSilentCopyFailed when the copy could not be made, started
// or waited for, or did not end in time (it then goes on by itself; the log
// says so).
int RelocateAndRestart(const UninstallOptions& options);

// The copy's command line: `copyPath` quoted, " --payload", then the
// switches of `options` (the log as `logPath`, quoted, when not null), then
// "--started_from=" with `ownFolder`, quoted, when not null, then
// "--first_run=" with `firstRunId` and "--watch=" with `watchHandle`, each
// when it is not 0. False when it does not fit into `commandLine`.
[[nodiscard]] bool ComposeCopyCommandLine(const wchar_t* copyPath, const UninstallOptions& options,
                                          const wchar_t* logPath, const wchar_t* ownFolder, DWORD firstRunId,
                                          DWORD watchHandle, FixedString<1024>* commandLine);

// How long the process that deletes a set-aside folder waits for the
// processes its marker names (the first run, which ends right after the
// copy, and the copy) to end.
inline constexpr DWORD kSetAsideWaitMs = 2 * 60 * 1000;

// The command line of that process: `program` quoted, then
// "--set_aside=" with `folder`, quoted. False when it does not fit.
[[nodiscard]] bool ComposeSetAsideCommandLine(const wchar_t* program, const wchar_t* folder,
                                              FixedString<1024>* commandLine);

// Deletes `folder`, a private folder of kCopyFolder's kind, once no process
// its marker names runs any more, waiting at most kSetAsideWaitMs: that one
// folder only (RemoveMarkedFolder), never another in its parent, and only
// when it has that name and kind, is of this run's account and holds a
// valid marker, through one handle, never through a link. Returns 0 once it
// is gone, 1 otherwise; shows nothing.
int RemoveSetAsideFolder(const wchar_t* folder);
