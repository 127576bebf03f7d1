#pragma once

#include <windows.h>

// The installer's WinMain. Unattended ("--silent"): installs once and returns
// 1 when the install succeeded, 0 when it failed or had no folder. Otherwise
// shows the setup window and returns 0 when it ends.
int InstallerMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);

// The setup window, as InstallerMain shows it: in the language chosen
// (texts.h), mirrored for one that reads right to left, laid out for the
// display scale of its monitor. Null when it cannot be made.
HWND CreateSetupWindow(HINSTANCE instance);
