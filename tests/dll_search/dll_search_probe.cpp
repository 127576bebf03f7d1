// Restricts the DLL search the way the programs do at start, then asks for a
// library by bare name, as a program or a system DLL loading a helper would.
//
//   dll_search_probe.exe MODE NAME
//   MODE: none       no restriction
//         restrict   RestrictDllSearch()
//         restrict-xp  the same as on a Windows without
//                    SetDefaultDllDirectories (SetDllDirectoryW only)
//
// Exit code: 0 the library loaded, 1 it did not, 2 the restriction failed,
// 3 bad usage.
#include <windows.h>

#include <cwchar>

#include "common/dll_search.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 3;
  const wchar_t* mode = argv[1];
  if (std::wcscmp(mode, L"restrict") == 0) {
    if (!RestrictDllSearch()) return 2;
  } else if (std::wcscmp(mode, L"restrict-xp") == 0) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDllDirectory = reinterpret_cast<SetDllDirectoryWFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
    if (!RestrictDllSearchWith(nullptr, setDllDirectory)) return 2;
  } else if (std::wcscmp(mode, L"none") != 0) {
    return 3;
  }
  return LoadLibraryW(argv[2]) != nullptr ? 0 : 1;
}
