#include "tests/support/unix_link.h"

#include <windows.h>

#include <vector>

namespace qvtest {

namespace {

using UnixFileName = char*(CDECL*)(LPCWSTR);

// The Linux path of a Windows path, through Wine's own conversion (it needs
// no existing file). Empty outside Wine.
std::string UnixPathOf(const std::wstring& path) {
  static UnixFileName convert = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return std::string();
  char* unix = convert(path.c_str());
  if (unix == nullptr) return std::string();
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

// One argument by the Windows rules, by which Wine splits the command line
// into the Linux program's arguments (no backslashes are involved: the
// texts are Linux paths and a script without any).
std::wstring Quoted(const std::string& text) {
  std::wstring quoted = L"\"";
  for (char c : text) {
    if (c == '"') quoted += L'\\';
    quoted += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  return quoted + L"\"";
}

// Runs `script` with /bin/sh, the Windows paths `paths` as $1, $2, ...
// Wine's process handle does not tell when a Linux program ends, so the
// script ends by creating a file beside the first path, waited for here.
bool RunShell(const std::string& script, const std::vector<std::wstring>& paths, std::string* error) {
  const std::wstring done = paths[0] + L".qv-done";
  DeleteFileW(done.c_str());
  std::vector<std::string> unixPaths;
  for (const std::wstring& path : paths) {
    unixPaths.push_back(UnixPathOf(path));
    if (unixPaths.back().empty()) {
      *error = "no Linux path (not under Wine?)";
      return false;
    }
  }
  std::string doneUnix = UnixPathOf(done);
  std::wstring commandLine = L"/bin/sh -c " + Quoted(script + "; : > '" + doneUnix + "'") + L" sh";
  for (const std::string& path : unixPaths) commandLine += L" " + Quoted(path);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(L"Z:\\bin\\sh", &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    *error = "sh could not be started: " + std::to_string(GetLastError());
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int waited = 0; waited < 10000; waited += 20) {
    if (GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES) {
      DeleteFileW(done.c_str());
      return true;
    }
    Sleep(20);
  }
  *error = "the command did not finish: " + script;
  return false;
}

}  // namespace

bool MakeUnixLink(const std::wstring& link, const std::wstring& target, std::string* error) {
  return RunShell("ln -s \"$2\" \"$1\"", {link, target}, error);
}

bool RemoveUnixLink(const std::wstring& link, std::string* error) {
  return RunShell("rm -f \"$1\"", {link}, error);
}

}  // namespace qvtest
