#include "common/registry_view.h"

namespace {

using RegDeleteKeyExWFunction = LONG(WINAPI*)(HKEY, const wchar_t*, REGSAM, DWORD);
using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, BOOL*);

bool RunsUnderWow64() {
  // Looked up, not imported: Windows XP before Service Pack 2 lacks it, and
  // a system without it runs no 32-bit program under WOW64.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;
  auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  if (isWow64Process == nullptr) return false;
  BOOL wow64 = FALSE;
  if (!isWow64Process(GetCurrentProcess(), &wow64)) return false;
  return wow64 != FALSE;
}

RegDeleteKeyExWFunction FindRegDeleteKeyEx() {
  HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  if (advapi == nullptr) return nullptr;
  return reinterpret_cast<RegDeleteKeyExWFunction>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "RegDeleteKeyExW")));
}

}  // namespace

REGSAM MachineViewFlag(HKEY root) {
  if (root != HKEY_LOCAL_MACHINE) return 0;
  return RunsUnderWow64() ? KEY_WOW64_64KEY : 0;
}

LONG DeleteKeyInView(HKEY root, const wchar_t* path) {
  REGSAM view = MachineViewFlag(root);
  if (view == 0) return RegDeleteKeyW(root, path);
  RegDeleteKeyExWFunction deleteKeyEx = FindRegDeleteKeyEx();
  // Every WOW64 system has the function; without it only the process's own
  // view can be reached.
  if (deleteKeyEx == nullptr) return RegDeleteKeyW(root, path);
  return deleteKeyEx(root, path, view, 0);
}
