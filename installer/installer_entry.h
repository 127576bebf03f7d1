#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// The installer's WinMain. Unattended ("--silent"): installs once and returns
// 1 when the install succeeded, 0 when it failed or had no folder. Otherwise
// shows the setup window and returns 0 when it ends.
int InstallerMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);

// Program Files followed by "\Quillvane". False when the folder query fails
// or the result would not fit.
[[nodiscard]] bool ComposeDefaultTarget(PathBuffer* path);
