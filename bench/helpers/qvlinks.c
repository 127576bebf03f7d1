/* qvlinks: the installer's shortcut calls, timed one by one inside one
 * process (the benchmark's profile of the shortcut step).
 *   qvlinks FOLDER
 *       CoInitialize, CoCreateInstance(CLSID_ShellLink), the setters,
 *       IPersistFile::Save of "FOLDER\qvlinks-1.lnk" and "FOLDER\qvlinks-2.lnk",
 *       the releases and CoUninitialize, as the installer makes them. Prints
 *       "coinit_us=N create_us=N set_us=N save1_us=N save2_us=N uninit_us=N".
 * Exit code: 0, 1 when a call failed (with its HRESULT on stderr), 2 for a
 * bad command line. */
#define COBJMACROS
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <stdio.h>
#include <wchar.h>

static LARGE_INTEGER frequency, mark;

/* Microseconds since the previous call. */
static unsigned long long Lap(void) {
  LARGE_INTEGER now;
  unsigned long long us;
  QueryPerformanceCounter(&now);
  us = (unsigned long long)((now.QuadPart - mark.QuadPart) * 1000000 / frequency.QuadPart);
  mark = now;
  return us;
}

static int Failed(const char *what, HRESULT hr) {
  fprintf(stderr, "qvlinks: %s failed (0x%08lx)\n", what, (unsigned long)hr);
  return 1;
}

int wmain(int argc, wchar_t **argv) {
  IShellLinkW *link = NULL;
  IPersistFile *file = NULL;
  wchar_t path[2][MAX_PATH];
  unsigned long long coinit, create, set, save[2], uninit;
  HRESULT hr;
  int i;
  if (argc != 2) {
    fwprintf(stderr, L"usage: qvlinks FOLDER\n");
    return 2;
  }
  for (i = 0; i < 2; ++i) {
    if (_snwprintf(path[i], MAX_PATH, L"%ls\\qvlinks-%d.lnk", argv[1], i + 1) < 0) return 2;
    path[i][MAX_PATH - 1] = 0;
  }
  QueryPerformanceFrequency(&frequency);
  Lap();
  hr = CoInitialize(NULL);
  coinit = Lap();
  if (FAILED(hr)) return Failed("CoInitialize", hr);
  hr = CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW,
                        (void **)&link);
  create = Lap();
  if (FAILED(hr)) return Failed("CoCreateInstance", hr);
  IShellLinkW_SetPath(link, L"C:\\windows\\system32\\notepad.exe");
  IShellLinkW_SetDescription(link, L"qvlinks");
  IShellLinkW_SetArguments(link, L"--qvlinks");
  hr = IShellLinkW_QueryInterface(link, &IID_IPersistFile, (void **)&file);
  set = Lap();
  if (FAILED(hr)) return Failed("QueryInterface", hr);
  for (i = 0; i < 2; ++i) {
    hr = IPersistFile_Save(file, path[i], TRUE);
    save[i] = Lap();
    if (FAILED(hr)) return Failed("Save", hr);
  }
  IPersistFile_Release(file);
  IShellLinkW_Release(link);
  CoUninitialize();
  uninit = Lap();
  printf("coinit_us=%llu create_us=%llu set_us=%llu save1_us=%llu save2_us=%llu uninit_us=%llu\n",
         coinit, create, set, save[0], save[1], uninit);
  return 0;
}
