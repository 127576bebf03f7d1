/*
 * Finds a window's DPI, a system metric and the window rectangle for a client area on whatever
 * Windows is running. Newer functions are looked up again on each call, and a missing one drops
 * through to an older way. No results are cached, so the calls can come in any order. WindowDpi
 * ends with a nonzero value whichever way it takes.
 */
#include "installer/window/window_scale.h"

#include "common/fixed_string.h"
#include "common/unique_resource.h"

namespace {

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND window);
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR monitor, int type, UINT* x, UINT* y);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int index, UINT dpi);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT* rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi);

constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

FARPROC User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
}

// shcore.dll by its full path in the system folder, where it exists (8.1
// and later): never one planted beside the program. Loaded once and kept.
GetDpiForMonitorFunction DpiForMonitorFunction() {
  PathBuffer shcore;
  UINT length = GetSystemDirectoryW(shcore.Data(), static_cast<UINT>(PathBuffer::kCapacity));
  // Zero means failure; a length at or past the capacity is the size needed, with no usable path
  // written.
  if (length == 0 || length >= PathBuffer::kCapacity) return nullptr;
  shcore.Sync();
  if (!shcore.Append(L"\\shcore.dll")) return nullptr;
  if (GetFileAttributesW(shcore.Get()) == INVALID_FILE_ATTRIBUTES) return nullptr;
  // GetModuleHandleW adds no reference, so later calls reuse the loaded module without raising its
  // count.
  HMODULE module = GetModuleHandleW(shcore.Get());
  if (module == nullptr) module = LoadLibraryW(shcore.Get());
  if (module == nullptr) return nullptr;
  // A missing export stays null through the casts, so the caller's one null test covers it too.
  return reinterpret_cast<GetDpiForMonitorFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetDpiForMonitor")));
}

UINT ScreenDpi() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return kDesignDpi;
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

}  // namespace

UINT WindowDpi(HWND window) {
  auto forWindow = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(User32Function("GetDpiForWindow")));
  if (forWindow != nullptr) {
    UINT dpi = forWindow(window);
    if (dpi != 0) return dpi;
  }
  GetDpiForMonitorFunction forMonitor = DpiForMonitorFunction();
  if (forMonitor != nullptr) {
    UINT x = 0;
    UINT y = 0;
    // MONITOR_DEFAULTTONEAREST gives a monitor even when the window lies outside them all.
    if (SUCCEEDED(forMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y)) &&
        y != 0) {
      return y;
    }
  }
  return ScreenDpi();
}

int SystemMetricForDpi(int index, UINT dpi) {
  auto forDpi = reinterpret_cast<GetSystemMetricsForDpiFunction>(
      reinterpret_cast<void*>(User32Function("GetSystemMetricsForDpi")));
  if (forDpi != nullptr) return forDpi(index, dpi);
  return GetSystemMetrics(index);
}

void WindowRectForClient(RECT* rect, DWORD style, DWORD exStyle, UINT dpi) {
  auto forDpi = reinterpret_cast<AdjustWindowRectExForDpiFunction>(
      reinterpret_cast<void*>(User32Function("AdjustWindowRectExForDpi")));
  // Both calls grow the same rectangle in place, so returning here keeps the frame from being
  // added twice. FALSE means no menu bar is allowed for.
  if (forDpi != nullptr && forDpi(rect, style, FALSE, exStyle, dpi)) return;
  (void)AdjustWindowRectEx(rect, style, FALSE, exStyle);
}
