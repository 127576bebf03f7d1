#pragma once

// Reading and working another process's windows from a test, with every
// call bounded: what a person sees and does, through Win32.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {

struct ControlInfo {
  std::wstring className;
  std::wstring text;
  DWORD style = 0;
  RECT rect = {};            // in the parent's client area
  int id = 0;
  bool enabled = false;
  LRESULT check = 0;         // BM_GETCHECK for buttons
};

// Polls `condition` every 20 ms for up to `timeoutMs`.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// The visible top-level window of process `pid` with this title, or null
// after `timeoutMs`.
HWND WaitForTopWindow(DWORD pid, const std::wstring& title, DWORD timeoutMs);

// The child controls of `window`, in the order EnumChildWindows gives.
std::vector<ControlInfo> ReadControls(HWND window);

std::wstring WindowText(HWND window);
LRESULT SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A click as the user makes it, handled before the call returns.
void Click(HWND control);
// The same, posted: for a button that opens a modal box, which would block
// a sent click until the box is answered.
void PostClick(HWND control);
// The notification a double-click on a button sends to its parent.
void DoubleClick(HWND control);
// Types `text` into an edit control, key by key (WM_CHAR), after selecting
// and deleting what is there.
void TypeText(HWND edit, const std::wstring& text);

// Makes `window` the foreground window, whose focused control gets the
// keys PressKey sends; false when it did not become so.
bool BringToFront(HWND window);
// A key pressed and released as on the keyboard (SendInput), with Shift
// held when `shift`.
void PressKey(WORD virtualKey, bool shift = false);
// The control of `window`'s thread that has the keyboard focus (null: none).
HWND FocusOf(HWND window);

// Saves what the screen shows of `window` (frame included) as a 24-bit BMP.
bool SaveScreenshot(HWND window, const std::filesystem::path& file);
// The share of pixels inside `rect` (screen coordinates) whose colour is
// close to `color`.
double ShareOfColor(const RECT& rect, COLORREF color);

// Where test artifacts go: QV_TEST_OUT\artifacts, created.
std::filesystem::path ArtifactDir();

}  // namespace qvtest
