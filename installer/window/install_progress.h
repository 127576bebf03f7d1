#pragma once

#include <windows.h>

// The setup window's progress bar (g_hProgress, range 0 to 100), moved by
// work that runs on threads other than the window's.

// The setup window's progress bar (range 0 to 100); null in unattended mode.
// Moved through ReportProgress.
extern HWND g_hProgress;

// What the bar's parent receives for a position reported from another
// thread (wParam: the position); it hands it to ShowProgress.
inline constexpr UINT kProgressMessage = WM_APP + 1;

// Moves the bar to `position` (0 to 100). Any thread may call it: on the
// bar's own thread the bar moves at once, from any other the position is
// posted to the bar's parent, so positions from one thread arrive in the
// order they were reported. The bar never goes back, except to 0, which a
// failure reports. Does nothing without a bar (unattended mode).
void ReportProgress(int position);

// On the bar's thread: shows `position` as NextBarPosition decides.
void ShowProgress(int position);

// The position the bar shows after `reported` when it shows `shown`: 0 when
// 0 is reported, else the larger of the two, within 0 to 100.
int NextBarPosition(int shown, int reported);
