#pragma once

#include <windows.h>

// The display scale a window is shown at. The setup window is designed in
// pixels at 96 DPI and laid out again at the DPI of the monitor it is on
// (Windows 8.1 and later), or the system's (Vista, 7, and XP x64 and
// Server 2003, which always report 96 to a program unless the person set
// another font size). The per-monitor functions are looked up at run time:
// the oldest Windows the installer starts on has none of them.

inline constexpr UINT kDesignDpi = 96;

// WM_DPICHANGED, which older headers lack.
inline constexpr UINT kDpiChangedMessage = 0x02E0;

// GetDpiForWindow (Windows 10 1607), else GetDpiForMonitor of the window's
// monitor (8.1), else the screen's LOGPIXELSY.
UINT WindowDpi(HWND window);

// `designed` pixels at 96 DPI, at `dpi`.
inline int ScaleToDpi(int designed, UINT dpi) { return MulDiv(designed, static_cast<int>(dpi), kDesignDpi); }

// GetSystemMetricsForDpi where it exists, else GetSystemMetrics (which then
// answers for the system's DPI, the only one that Windows has).
int SystemMetricForDpi(int index, UINT dpi);

// The window rectangle around `client`: AdjustWindowRectExForDpi where it
// exists, else AdjustWindowRectEx.
void WindowRectForClient(RECT* rect, DWORD style, DWORD exStyle, UINT dpi);
