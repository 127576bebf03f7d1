#pragma once

#include <windows.h>

// The installer's WinMain. Unattended ("--silent"): installs once and returns
// 1 when the install succeeded, 0 when it failed or had no folder. Otherwise
// shows the setup window and returns 0 when it ends.
int InstallerMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
