// Stand-in for the browser in sample packages: it does nothing but append
// its command line to the file named by QUILLVANE_STANDIN_LOG, one line a
// start, so tests can see how a shortcut or command started it.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t logPath[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"QUILLVANE_STANDIN_LOG", logPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  HANDLE log = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 1;
  const wchar_t* line = GetCommandLineW();
  char utf8[4 * 32768];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof(utf8) - 1, nullptr, nullptr);
  if (bytes > 0) {
    utf8[bytes - 1] = '\n';
    DWORD written = 0;
    WriteFile(log, utf8, static_cast<DWORD>(bytes), &written, nullptr);
  }
  CloseHandle(log);
  return 0;
}
