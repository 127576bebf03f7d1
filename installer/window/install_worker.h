#pragma once

#include <windows.h>

// The install the setup window starts, run on a thread of its own so that
// the window keeps painting and answering while files are copied.

// Posted to the window when the install has ended; wParam: the result of
// InstallFromPackage (1 installed, 0 not: failed, or the per-user folder
// declined).
inline constexpr UINT kInstallDoneMessage = WM_APP + 2;

// The window's choices, each 0 or 1, as RunInstall takes them.
struct InstallChoices {
  int installEmoji;
  int createShortcuts;
  int noRegistryWrites;
  int ungoogledMode;
  int classicTheme;
};

// Takes `targetPath` (a process-heap buffer) over and starts the install on
// a new thread: for the current user, the per-user folder offer first
// (ChooseWritableFolder), then InstallFromPackage, whose message boxes are
// owned by `window`. Posts kInstallDoneMessage to `window` as its last
// act. When no thread can be started the install runs here, before this
// returns, and the message is posted all the same. One install at a time:
// call FinishInstall before the next.
void StartInstall(HWND window, void* targetPath, const InstallChoices& choices);

// After kInstallDoneMessage: waits for the thread's end (it posted the
// message last) and releases the path.
void FinishInstall();
