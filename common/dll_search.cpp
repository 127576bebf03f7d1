#include "common/dll_search.h"

namespace {

// From the update that added SetDefaultDllDirectories; older SDK headers
// lack the name.
constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;

}  // namespace

bool RestrictDllSearchWith(SetDefaultDllDirectoriesFunction setDefaultDllDirectories,
                           SetDllDirectoryWFunction setDllDirectory) {
  if (setDefaultDllDirectories != nullptr && setDefaultDllDirectories(kLoadLibrarySearchSystem32)) {
    return true;
  }
  if (setDllDirectory == nullptr) return false;
  return setDllDirectory(L"") != FALSE;
}

bool RestrictDllSearch() {
  // kernel32 is mapped into every process before its first instruction, so
  // asking for it loads nothing.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;
  return RestrictDllSearchWith(
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories"))),
      reinterpret_cast<SetDllDirectoryWFunction>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW"))));
}
