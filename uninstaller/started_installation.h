#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// Which installation an uninstaller started from an installed folder
// belongs to. An administrator may have an all-users installation and, from
// Windows 8 on, a per-user one of their own: the uninstall.exe started is
// the one whose installation goes, under the registry root that registers
// it, and the other stays whole.

// The folder of the program an "UninstallString" names, read as a command
// line: a quoted program (up to the closing quote) or, unquoted, the text up
// to the first blank; the arguments after it play no part. The folder is
// the program's path up to its last backslash. False, with `folder` empty,
// when the command names no program in a folder (an unclosed quote, no
// backslash) or the folder does not fit.
[[nodiscard]] bool ProgramFolderOfCommand(const wchar_t* command, PathBuffer* folder);

// Whether `a` and `b` name the same folder by their text: trailing
// backslashes ignored, case ignored ordinally (SameTextIgnoringCase).
bool SameFolderText(const wchar_t* a, const wchar_t* b);

// The root (HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE in the view the
// installer writes) whose uninstall entry names `folder`: its
// "InstallLocation", or the folder of its "UninstallString"'s program.
// Null when neither does.
HKEY FindUninstallEntryRoot(const wchar_t* folder);

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE", for the log.
const wchar_t* RootName(HKEY root);

// The process `claimedId` ("--first_run=") when it is this process's parent
// and was started before it from "uninstall.exe" in `productFolder` (its
// program path compared with that file's full long path, case ignored
// ordinally): the first run that waits in the installed folder for this
// copy. 0 otherwise (no claim, the first run has ended, or the claim is not
// borne out), logged: nothing is then passed over.
DWORD VerifiedFirstRun(DWORD claimedId, const wchar_t* productFolder);
