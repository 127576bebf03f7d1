/*
 * Finds another process's windows, reads their controls, drives them with messages or real key
 * input, and samples what the screen shows. Window messages that need an answer go through
 * SendMessageTimeoutW with one shared limit, so a hung program costs a test seconds rather than
 * blocking it, and waiting goes through WaitUntil. PressKey sends to whatever has the foreground,
 * so BringToFront has to succeed first. SaveScreenshot and ShareOfColor read the screen itself, so
 * a window lying on top shows up in their result.
 */
#include "tests/e2e/window_probe.h"

#include <fstream>

#include "tests/support/wine_paths.h"

namespace qvtest {
namespace {

constexpr UINT kMessageTimeoutMs = 3000;

struct TopSearch {
  DWORD pid;
  const std::wstring* title;
  HWND found;
};

BOOL CALLBACK FindTop(HWND window, LPARAM parameter) {
  TopSearch* search = reinterpret_cast<TopSearch*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // The process is checked before the title, because reading a title sends a message that may wait
  // the full timeout; other processes' windows are never asked.
  if (pid != search->pid || !IsWindowVisible(window)) return TRUE;
  if (WindowText(window) != *search->title) return TRUE;
  search->found = window;
  return FALSE;
}

ControlInfo ReadControl(HWND control) {
  ControlInfo info;
  wchar_t className[256] = {};
  GetClassNameW(control, className, 256);
  info.className = className;
  info.text = WindowText(control);
  info.style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
  GetWindowRect(control, &info.rect);
  // A RECT is passed as its two corner points, from screen to parent client coordinates. With the
  // parent's client area starting at (100, 200), a control at (110, 230)-(190, 255) becomes (10,
  // 30)-(90, 55).
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&info.rect), 2);
  info.id = GetDlgCtrlID(control);
  info.enabled = IsWindowEnabled(control) != FALSE;
  // Other window classes keep check at 0; a button that does not answer in time gets -1.
  if (_wcsicmp(className, L"Button") == 0) info.check = SendBounded(control, BM_GETCHECK, 0, 0);
  return info;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM parameter) {
  reinterpret_cast<std::vector<ControlInfo>*>(parameter)->push_back(ReadControl(window));
  return TRUE;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The condition is tested before the clock, so it runs once even with a timeout of 0, and
    // a slow condition can overrun the limit.
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(20);
  }
}

LRESULT SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  // A timeout or failed send gives -1, which a caller cannot tell from a window that really
  // answers -1.
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result)) {
    return -1;
  }
  return static_cast<LRESULT>(result);
}

std::wstring WindowText(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR length = 0;
  // WM_GETTEXT is sent because GetWindowTextW does not fetch the text of a control in another
  // process. At most 1023 characters come back; longer text is cut.
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                           kMessageTimeoutMs, &length)) {
    return std::wstring();
  }
  return std::wstring(text, length);
}

HWND WaitForTopWindow(DWORD pid, const std::wstring& title, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        TopSearch search{pid, &title, nullptr};
        // EnumWindows also returns FALSE when FindTop stops it on a match, so success is read from
        // search.found.
        EnumWindows(FindTop, reinterpret_cast<LPARAM>(&search));
        found = search.found;
        return found != nullptr;
      },
      timeoutMs);
  return found;
}

std::vector<ControlInfo> ReadControls(HWND window) {
  std::vector<ControlInfo> controls;
  EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&controls));
  return controls;
}

void Click(HWND control) { SendBounded(control, BM_CLICK, 0, 0); }

void PostClick(HWND control) { PostMessageW(control, BM_CLICK, 0, 0); }

void DoubleClick(HWND control) {
  // The parent gets the control id in the low word and the notification in the high word; the
  // button itself sees no mouse input.
  SendBounded(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_DOUBLECLICKED),
              reinterpret_cast<LPARAM>(control));
}

void TypeText(HWND edit, const std::wstring& text) {
  // WM_CLEAR deletes only the selection, so everything is selected first.
  SendBounded(edit, EM_SETSEL, 0, -1);
  SendBounded(edit, WM_CLEAR, 0, 0);
  for (wchar_t c : text) SendBounded(edit, WM_CHAR, c, 1);
}

bool BringToFront(HWND window) {
  return WaitUntil(
      [&] {
        // Windows may refuse this request, so each poll asks again and believes only
        // GetForegroundWindow.
        SetForegroundWindow(window);
        return GetForegroundWindow() == window;
      },
      3000);
}

void PressKey(WORD virtualKey, bool shift) {
  std::vector<INPUT> inputs;
  auto key = [&inputs](WORD vk, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, 0 /* MAPVK_VK_TO_VSC */));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  if (shift) key(VK_SHIFT, false);
  key(virtualKey, false);
  key(virtualKey, true);
  if (shift) key(VK_SHIFT, true);
  // One call keeps other input from slipping between the events, four with Shift and two without.
  // It returns once they are queued, perhaps before the target has handled them.
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  // GetFocus would see only the calling thread's queue; this reads the focus of the window's own
  // thread.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

bool SaveScreenshot(HWND window, const std::filesystem::path& file) {
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  int width = r.right - r.left;
  int height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != FALSE;
    // GDI may batch the copy, so it is flushed before the bitmap's memory is read directly.
    GdiFlush();
    SelectObject(memory, old);
    if (ok) {
      // Bitmap rows are padded to a multiple of 4 bytes: a width of 301 needs 903 bytes and takes
      // 904.
      DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
      BITMAPFILEHEADER header = {};
      header.bfType = 0x4D42;
      header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
      header.bfSize = header.bfOffBits + stride * static_cast<DWORD>(height);
      std::filesystem::create_directories(file.parent_path());
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(&header), sizeof(header));
      out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(info.bmiHeader));
      out.write(static_cast<const char*>(bits), stride * static_cast<DWORD>(height));
      ok = out.good();
    }
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

double ShareOfColor(const RECT& rect, COLORREF color) {
  HDC screen = GetDC(nullptr);
  long total = 0;
  long close = 0;
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) {
      COLORREF pixel = GetPixel(screen, x, y);
      ++total;
      // Each channel must differ by less than 40 on its own: 39 counts as close, 40 does not.
      if (abs(GetRValue(pixel) - GetRValue(color)) < 40 && abs(GetGValue(pixel) - GetGValue(color)) < 40 &&
          abs(GetBValue(pixel) - GetBValue(color)) < 40) {
        ++close;
      }
    }
  }
  ReleaseDC(nullptr, screen);
  return total == 0 ? 0.0 : static_cast<double>(close) / static_cast<double>(total);
}

std::filesystem::path ArtifactDir() {
  std::filesystem::path dir = std::filesystem::path(FolderFromEnvironment("QV_TEST_OUT")) / L"artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qvtest
