/* qvbench: the benchmark's own Windows helpers, one source built three ways.
 *
 *   qvbench time [--cwd DIR] [--tail TEXT] -- PROGRAM [ARGS...]
 *       Starts PROGRAM, waits for it to end and prints
 *       "elapsed_us=N exit=C" (QueryPerformanceCounter, from just before
 *       CreateProcessW until the process has ended). The timer's own start
 *       is outside the span, so the figure is what starting and running
 *       PROGRAM costs, as when a person or a script starts it. ARGS are
 *       quoted as needed; --tail TEXT is appended to the command line as it
 *       is (for programs that read their own command line, e.g. "/D=C:\a b").
 *   qvbench copy SOURCE TARGET
 *       One SHFileOperationW(FO_COPY) of SOURCE\* into TARGET, with the
 *       flags the installer uses: the bare copy the installer must make.
 *   qvbench delete FOLDER
 *       One SHFileOperationW(FO_DELETE) of FOLDER, same flags.
 *   qvbench nop
 *       Nothing: what starting and ending a process costs.
 *   qvbench box
 *       One message box without an owner, OK only, then exit 0: what
 *       starting a process and asking one question costs (the first window
 *       of a process starts its window system), with the driver answering.
 *   qvbench window --cwd DIR -- INSTALLER TARGET
 *       Installs from the setup window as a person would: starts INSTALLER
 *       in DIR, types TARGET into the path box, presses OK and, until the
 *       success box shows, sends WM_NULL to the window every 10 ms and
 *       times each answer (Windows calls a window that does not answer
 *       within 5 s "Not Responding"); then answers the box. Prints
 *       "worst_us=N median_us=N samples=N steps=N elapsed_us=N exit=C":
 *       the slowest and the median answer, how many positions between 10
 *       and 50 the progress bar showed, the time from OK to the box.
 *
 * Exit code: that of PROGRAM (time), the SHFileOperationW result (copy,
 * delete), 0 (nop, window), 2 for a bad command line, 3 when PROGRAM did not
 * start, 4 when the window or its success box did not show within 10 minutes.
 */
#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#define NO_UI (FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR)

/* A double-NUL-terminated list of one path, with an optional suffix. */
static wchar_t *PathList(const wchar_t *path, const wchar_t *suffix) {
  size_t n = wcslen(path) + wcslen(suffix);
  wchar_t *list = (wchar_t *)calloc(n + 2, sizeof(wchar_t));
  if (!list) ExitProcess(2);
  wcscpy(list, path);
  wcscat(list, suffix);
  return list;
}

static int FileOperation(UINT operation, const wchar_t *from, const wchar_t *to) {
  SHFILEOPSTRUCTW request;
  ZeroMemory(&request, sizeof(request));
  request.wFunc = operation;
  request.pFrom = from;
  request.pTo = to;
  request.fFlags = NO_UI;
  return SHFileOperationW(&request);
}

/* Appends ARG quoted so that CommandLineToArgvW and the C runtime give it back. */
static void AppendQuoted(wchar_t *out, const wchar_t *arg) {
  size_t slashes = 0;
  const wchar_t *p;
  if (*arg && !wcspbrk(arg, L" \t\n\v\"")) {
    wcscat(out, arg);
    return;
  }
  out += wcslen(out);
  *out++ = L'"';
  for (p = arg;; ++p) {
    if (*p == L'\\') {
      ++slashes;
      continue;
    }
    if (*p == 0 || *p == L'"') {
      size_t k, times = *p ? slashes * 2 + 1 : slashes * 2;
      for (k = 0; k < times; ++k) *out++ = L'\\';
    } else {
      while (slashes) {
        *out++ = L'\\';
        --slashes;
      }
    }
    slashes = 0;
    if (*p == 0) break;
    *out++ = *p;
  }
  *out++ = L'"';
  *out = 0;
}

static int Time(int argc, wchar_t **argv) {
  const wchar_t *cwd = NULL;
  const wchar_t *tail = NULL;
  int i = 2;
  size_t size = 1;
  wchar_t *cmd;
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  LARGE_INTEGER frequency, start, end;
  DWORD code = 0;
  for (; i < argc; ++i) {
    if (wcscmp(argv[i], L"--") == 0) {
      ++i;
      break;
    }
    if (wcscmp(argv[i], L"--cwd") == 0 && i + 1 < argc) {
      cwd = argv[++i];
    } else if (wcscmp(argv[i], L"--tail") == 0 && i + 1 < argc) {
      tail = argv[++i];
    } else {
      return 2;
    }
  }
  if (i >= argc) return 2;
  for (int k = i; k < argc; ++k) size += wcslen(argv[k]) * 2 + 4;
  if (tail) size += wcslen(tail) + 1;
  cmd = (wchar_t *)calloc(size, sizeof(wchar_t));
  if (!cmd) return 2;
  for (int k = i; k < argc; ++k) {
    if (k > i) wcscat(cmd, L" ");
    AppendQuoted(cmd, argv[k]);
  }
  if (tail) {
    wcscat(cmd, L" ");
    wcscat(cmd, tail);
  }
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  /* Wine starts its desktop process on first use; have it up before the
   * clock starts, so no measured program pays for it. */
  GetDesktopWindow();
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(argv[i], cmd, NULL, NULL, FALSE, 0, NULL, cwd, &si, &pi)) {
    fwprintf(stderr, L"qvbench: could not start %ls (error %lu)\n", argv[i], GetLastError());
    return 3;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  printf("elapsed_us=%llu exit=%lu\n",
         (unsigned long long)((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart),
         (unsigned long)code);
  return 0;
}

/* The visible top-level window of process `pid` with class `cls`. */
struct Search {
  DWORD pid;
  const wchar_t *cls;
  HWND found;
};

static BOOL CALLBACK FindTop(HWND window, LPARAM parameter) {
  struct Search *search = (struct Search *)parameter;
  DWORD pid = 0;
  wchar_t cls[64];
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !IsWindowVisible(window)) return TRUE;
  if (!GetClassNameW(window, cls, 64) || wcscmp(cls, search->cls) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

static HWND TopWindow(DWORD pid, const wchar_t *cls) {
  struct Search search = {pid, cls, NULL};
  EnumWindows(FindTop, (LPARAM)&search);
  return search.found;
}

static int CompareTimes(const void *a, const void *b) {
  LONGLONG x = *(const LONGLONG *)a, y = *(const LONGLONG *)b;
  return x < y ? -1 : x > y;
}

static int Window(int argc, wchar_t **argv) {
  enum { kMaxSamples = 60000, kLimitMs = 600000 };
  static LONGLONG answers[kMaxSamples];
  int count = 0, steps = 0, lastStep = -1;
  const wchar_t *installer, *target;
  wchar_t *cmd;
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  LARGE_INTEGER frequency, start, end, before, after;
  HWND window = NULL, box = NULL;
  DWORD code = 0, began;
  if (argc != 7 || wcscmp(argv[2], L"--cwd") != 0 || wcscmp(argv[4], L"--") != 0) return 2;
  installer = argv[5];
  target = argv[6];
  cmd = (wchar_t *)calloc(wcslen(installer) * 2 + 4, sizeof(wchar_t));
  if (!cmd) return 2;
  AppendQuoted(cmd, installer);
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  GetDesktopWindow();
  if (!CreateProcessW(installer, cmd, NULL, NULL, FALSE, 0, NULL, argv[3], &si, &pi)) {
    fwprintf(stderr, L"qvbench: could not start %ls (error %lu)\n", installer, GetLastError());
    return 3;
  }
  for (began = GetTickCount(); !window && GetTickCount() - began < kLimitMs; Sleep(20)) {
    window = TopWindow(pi.dwProcessId, L"MyWindowClass");
  }
  if (!window) return 4;
  SetWindowTextW(FindWindowExW(window, NULL, L"Edit", NULL), target);
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  PostMessageW(GetDlgItem(window, 1006), BM_CLICK, 0, 0);
  for (began = GetTickCount(); !box && GetTickCount() - began < kLimitMs; Sleep(10)) {
    DWORD_PTR ignored = 0;
    int position;
    QueryPerformanceCounter(&before);
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored);
    QueryPerformanceCounter(&after);
    if (count < kMaxSamples) answers[count++] = (after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart;
    position = (int)SendMessageW(GetDlgItem(window, 1008), PBM_GETPOS, 0, 0);
    if (position > 10 && position < 50 && position != lastStep) ++steps;
    lastStep = position;
    box = TopWindow(pi.dwProcessId, L"#32770");
  }
  QueryPerformanceCounter(&end);
  if (!box) return 4;
  while (!GetDlgItem(box, IDOK)) Sleep(10);
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  qsort(answers, (size_t)count, sizeof(answers[0]), CompareTimes);
  printf("worst_us=%lld median_us=%lld samples=%d steps=%d elapsed_us=%llu exit=%lu\n",
         count ? answers[count - 1] : 0LL, count ? answers[count / 2] : 0LL, count, steps,
         (unsigned long long)((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart),
         (unsigned long)code);
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  if (argc >= 2 && wcscmp(argv[1], L"nop") == 0) return 0;
  if (argc == 2 && wcscmp(argv[1], L"box") == 0) {
    MessageBoxW(NULL, L"qvbench: one question", L"qvbench", MB_OK);
    return 0;
  }
  if (argc == 4 && wcscmp(argv[1], L"copy") == 0) {
    return FileOperation(FO_COPY, PathList(argv[2], L"\\*"), PathList(argv[3], L""));
  }
  if (argc == 3 && wcscmp(argv[1], L"delete") == 0) {
    return FileOperation(FO_DELETE, PathList(argv[2], L""), NULL);
  }
  if (argc >= 3 && wcscmp(argv[1], L"time") == 0) return Time(argc, argv);
  if (argc >= 2 && wcscmp(argv[1], L"window") == 0) return Window(argc, argv);
  fwprintf(stderr,
           L"usage: qvbench time [--cwd DIR] [--tail TEXT] -- PROGRAM [ARGS...] | copy SOURCE TARGET | "
           L"delete FOLDER | nop | box | window --cwd DIR -- INSTALLER TARGET\n");
  return 2;
}
