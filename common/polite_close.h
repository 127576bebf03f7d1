#pragma once

#include <windows.h>

#include "common/folder_processes.h"

// Closing the programs that run from a folder the way a person would: each
// of their windows is asked to close, and they are given time. Never by
// force: unsaved work belongs to the person, who may be asked by a page
// whether to leave it.

// How long the processes are given to end once asked.
inline constexpr DWORD kPoliteCloseWaitMs = 30000;

// Posts WM_CLOSE to every visible top-level window (of this desktop) that
// belongs to one of the stored processes of `processes`. Returns the number
// of windows asked. Windowless processes (a browser's helpers, which end with
// it) and those of other sessions get nothing.
size_t AskProcessesToClose(const FolderProcesses& processes);

// Looks every 100 ms, for at most `timeoutMs`, whether any process still
// runs from `folder` (FindFolderProcesses, nothing logged). True as soon as
// none does; false when some still do at the end, `remaining` then holds
// them (each logged). Processes started meanwhile count too. The process
// `exceptProcessId` is passed over, as FindFolderProcesses does.
bool WaitForFolderProcessesToEnd(const wchar_t* folder, DWORD timeoutMs, FolderProcesses* remaining,
                                 DWORD exceptProcessId = 0);

// Finds what runs from `folder` now, asks it to close (AskProcessesToClose)
// and waits for it to end (WaitForFolderProcessesToEnd, kPoliteCloseWaitMs),
// each step logged. True when nothing runs from the folder any more; false
// with `remaining` holding what still does. The process `exceptProcessId`
// is passed over, as FindFolderProcesses does.
bool ClosePolitely(const wchar_t* folder, FolderProcesses* remaining, DWORD exceptProcessId = 0);
