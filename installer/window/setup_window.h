#pragma once

#include <windows.h>

inline constexpr wchar_t kSetupWindowClass[] = L"MyWindowClass";

// Child-window IDs of the setup window's controls. The label and the path
// box share one.
enum SetupControlId {
  kIdPath = 1001,
  kIdEmoji = 1002,
  kIdShortcuts = 1003,
  kIdNoRegistry = 1004,
  kIdUngoogled = 1005,
  kIdOk = 1006,
  kIdCancel = 1007,
  kIdProgress = 1008,
  kIdClassic = 1009,
  kIdCurrentUser = 1010,
  kIdAllUsers = 1011,
};

// Window procedure of the setup window: builds the controls on WM_CREATE
// (a failure makes creation fail), keeps the option boxes and scope buttons
// consistent, installs on OK. The install runs on a thread of its own
// (install_worker.h) while the window keeps answering, greys out the choices
// and OK, follows the copy on its progress bar and turns away Cancel, closing
// and the end of the session until the install has ended. Posts the quit
// message with exit code 0 whenever the window ends: installed, cancelled or
// closed. The message loop should pass messages through IsDialogMessageW
// for the keyboard (Tab, arrows, Space, Enter, Esc).
LRESULT CALLBACK SetupWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
