#pragma once

#include "common/fixed_string.h"
#include "uninstaller/uninstaller_entry.h"

// The first run: puts a fresh copy of the running program at
// "uninstall.exe" in the temporary folder and starts it, without a console
// of its own, with "--payload" followed by this run's switches ("--silent",
// "--delete_user_data", "--close_browser", and "--log=" with the open log's
// absolute path).
//
// Whatever lay at that name before is removed first (a link goes, the file
// it pointed to stays); the copy is created as a new file, checked to hold
// exactly the program's bytes, and kept open against writing and deletion
// until the copy has started.
//
// Interactive: returns 0 once the copy has started, without waiting; on a
// failure shows one message (caption "Uninstaller") and returns 1.
// With "--silent": shows nothing, waits for the copy to end and returns its
// exit code, or kSilentCopyFailed when the copy could not be made, started
// or waited for.
int RelocateAndRestart(const UninstallOptions& options);

// The copy's command line: `copyPath` quoted, " --payload", then the
// switches of `options` (the log as `logPath`, quoted, when not null), then
// "--started_from=" with `ownFolder`, quoted, when not null.
// False when it does not fit into `commandLine`.
[[nodiscard]] bool ComposeCopyCommandLine(const wchar_t* copyPath, const UninstallOptions& options,
                                          const wchar_t* logPath, const wchar_t* ownFolder,
                                          FixedString<1024>* commandLine);
