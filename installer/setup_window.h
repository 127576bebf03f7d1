#pragma once

#include <windows.h>

inline constexpr wchar_t kSetupWindowClass[] = L"MyWindowClass";

// Window procedure of the setup window. Posts the quit message with exit
// code 0 whenever the window ends.
LRESULT CALLBACK SetupWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
