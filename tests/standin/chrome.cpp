// Stand-in for the browser in sample packages. Every start appends its
// command line to the file named by QUILLVANE_STANDIN_LOG, one line a start,
// so tests can see how a shortcut, a command or setup started it. Then:
// - by default it ends at once;
// - with --standin-window it opens a visible top-level window and starts
//   one windowless child process of itself (--standin-child=HANDLE), which
//   ends when its parent ends, as a browser's helpers do; it ends when the
//   window accepts WM_CLOSE, appending "WM_CLOSE accepted by process PID";
// - with --standin-ignore-close as well, the window ignores WM_CLOSE (a page
//   that asks "leave this site?"), appending "WM_CLOSE ignored by process
//   PID" each time.
// While the window or the helper runs, it holds its own program file open
// without delete sharing, as Windows holds a running program's image (Wine
// lets that file be deleted otherwise).
// Its version resource (standin.rc) carries the build's QV_VERSION.
#include <windows.h>

#include <wchar.h>

namespace {

constexpr wchar_t kWindowClass[] = L"QuillvaneStandinWindow";
bool g_ignoreClose = false;

void AppendLine(const wchar_t* line) {
  wchar_t logPath[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"QUILLVANE_STANDIN_LOG", logPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  HANDLE log = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  // From the heap: a static buffer of this size would sit in the file.
  const int capacity = 4 * 32768;
  char* utf8 = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, capacity));
  int bytes = utf8 == nullptr ? 0 : WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, capacity - 1, nullptr, nullptr);
  if (bytes > 0) {
    utf8[bytes - 1] = '\n';
    DWORD written = 0;
    WriteFile(log, utf8, static_cast<DWORD>(bytes), &written, nullptr);
  }
  if (utf8 != nullptr) HeapFree(GetProcessHeap(), 0, utf8);
  CloseHandle(log);
}

void AppendEvent(const wchar_t* what) {
  wchar_t line[128];
  wsprintfW(line, L"%s by process %lu", what, GetCurrentProcessId());  // at most 40 characters
  AppendLine(line);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      if (g_ignoreClose) {
        AppendEvent(L"WM_CLOSE ignored");
        return 0;
      }
      AppendEvent(L"WM_CLOSE accepted");
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The helper: no window, ends when its parent does. The parent hands it an
// inherited handle to itself, which stays good however early the parent ends.
int RunChild(const wchar_t* parentHandle) {
  HANDLE parent = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(wcstoul(parentHandle, nullptr, 10)));
  if (WaitForSingleObject(parent, INFINITE) != WAIT_OBJECT_0) return 1;
  CloseHandle(parent);
  return 0;
}

void StartChild() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  HANDLE parent = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &parent, SYNCHRONIZE, TRUE,
                       0)) {
    return;
  }
  wchar_t commandLine[MAX_PATH + 64];
  wsprintfW(commandLine, L"\"%s\" --standin-child=%lu", self,
           static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(parent)));  // handle values fit in 32 bits
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  if (CreateProcessW(self, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  CloseHandle(parent);
}

int RunWindow(HINSTANCE instance) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (RegisterClassW(&windowClass) == 0) return 1;
  HWND window = CreateWindowExW(0, kWindowClass, L"Quillvane", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200,
                                nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  StartChild();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

// Kept open until the process ends; the system closes it then.
void HoldOwnImage() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  (void)CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const wchar_t* commandLine = GetCommandLineW();
  AppendLine(commandLine);
  const wchar_t* child = wcsstr(commandLine, L"--standin-child=");
  bool window = wcsstr(commandLine, L"--standin-window") != nullptr;
  if (child == nullptr && !window) return 0;
  HoldOwnImage();
  if (child != nullptr) return RunChild(child + wcslen(L"--standin-child="));
  g_ignoreClose = wcsstr(commandLine, L"--standin-ignore-close") != nullptr;
  return RunWindow(instance);
}
