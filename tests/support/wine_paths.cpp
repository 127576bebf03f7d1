#include "tests/support/wine_paths.h"

#include <windows.h>

#include <cstdlib>

namespace qvtest {

std::wstring FromUnixPath(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return path;
}

std::wstring FolderFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == 0) return std::wstring();
  return FromUnixPath(value);
}

}  // namespace qvtest

namespace qvtest {

std::string ToUnixPath(const std::wstring& windowsPath) {
  using Fn = char*(__cdecl*)(const wchar_t*);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto convert = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (convert == nullptr) return std::string();
  char* unix = convert(windowsPath.c_str());
  if (unix == nullptr) return std::string();
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

namespace {

// Runs a Linux program with `arguments` (Linux paths) and waits until
// `done` says its work is there: Wine does not always let a wait on a Linux
// process's handle last until it ends.
template <typename Done>
bool RunLinuxProgram(const wchar_t* program, const std::wstring& arguments, Done done) {
  std::wstring command = std::wstring(program) + L" " + arguments;
  STARTUPINFOW startup = {sizeof(startup)};
  PROCESS_INFORMATION process = {};
  std::wstring exe = std::wstring(L"Z:") + program;
  for (wchar_t& c : exe) c = c == L'/' ? L'\\' : c;
  if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  for (int i = 0; i < 300 && !done(); ++i) Sleep(50);
  return done();
}

// Wine gives Linux paths in UTF-8 and hands a Linux program its command
// line in UTF-8 again: a folder named with "ü" must survive the round trip.
std::wstring Quoted(const std::string& unixPath) {
  int length = MultiByteToWideChar(CP_UTF8, 0, unixPath.data(), static_cast<int>(unixPath.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, unixPath.data(), static_cast<int>(unixPath.size()), &wide[0], length);
  }
  return L"\"" + wide + L"\"";
}

}  // namespace

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  std::string unixTarget = ToUnixPath(target);
  std::string unixLink = ToUnixPath(link);
  if (unixTarget.empty() || unixLink.empty()) return false;
  return RunLinuxProgram(L"/bin/ln", L"-s -n -f " + Quoted(unixTarget) + L" " + Quoted(unixLink), [&] {
    DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  });
}

bool SetLinuxMode(const std::wstring& path, const wchar_t* mode) {
  std::string unixPath = ToUnixPath(path);
  if (unixPath.empty()) return false;
  bool ran = RunLinuxProgram(L"/bin/chmod", std::wstring(mode) + L" " + Quoted(unixPath), [] { return true; });
  Sleep(200);  // Wine does not always let the wait last until a Linux program ends
  return ran;
}

bool RemoveTreeLinkSafe(const std::wstring& folder) {
  // Nothing to remove: an rm started now would run late, into whatever
  // the caller makes there next.
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  std::string unixFolder = ToUnixPath(folder);
  if (unixFolder.empty()) return false;
  return RunLinuxProgram(L"/bin/rm", L"-rf " + Quoted(unixFolder),
                         [&] { return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

}  // namespace qvtest
