#pragma once

#include <windows.h>

// The running processes that hold an installation: those whose program
// file lies inside its folder (the browser runs several). Found through a
// Toolhelp snapshot and each process's image path (process_image.h).

struct FolderProcess {
  DWORD processId;
  // False for a process this account cannot look into, counted because its
  // program's file name (Toolhelp's, without a folder) is that of a file
  // directly inside the folder: reported, never ignored.
  bool imageRead;
};

struct FolderProcesses {
  static constexpr size_t kCapacity = 64;
  FolderProcess entries[kCapacity];
  size_t stored = 0;  // entries filled, at most kCapacity
  size_t count = 0;   // processes found: more than `stored` when the table was full
  size_t unread = 0;  // of them, those counted without their image path
};

// Fills `found` with the running processes, this one excepted, whose
// program file lies inside `folder` (at any depth, as IsPathInsideFolder
// compares, against the folder's full long form), and those that cannot be
// opened to read it but whose program's file name is that of a file
// directly inside `folder`. With `logEach` each goes to the run's log
// ("running from the folder: process N, PATH"). Returns ERROR_SUCCESS, or
// the snapshot's error, `found` then empty: nothing could be seen.
//
// `exceptProcessId`, when not 0, is one process that is passed over (the
// uninstaller's first run, which waits in the installed folder for its
// copy); any other process of the same program counts.
DWORD FindFolderProcesses(const wchar_t* folder, bool logEach, FolderProcesses* found,
                          DWORD exceptProcessId = 0);
