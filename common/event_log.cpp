#include "common/event_log.h"

#include <sddl.h>

#include "common/fixed_string.h"
#include "common/folder_tree.h"
#include "common/text.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"

namespace {

UniqueFile g_logFile;
PathBuffer g_logPath;
bool g_boxesSuppressed = false;
int g_suppressedAnswer = IDOK;

size_t TextLength(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Writes `value` with at least `width` digits, zeros in front.
wchar_t* PutNumber(wchar_t* out, DWORD value, size_t width) {
  wchar_t digits[11];
  size_t count = FormatDecimal(value, digits);
  for (size_t i = count; i < width; ++i) *out++ = L'0';
  for (size_t i = 0; i < count; ++i) *out++ = digits[i];
  return out;
}

// "YYYY-MM-DDTHH:MM:SS.mmm " into `out` (at least 25 characters).
size_t FormatLocalTime(wchar_t* out) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t* p = out;
  p = PutNumber(p, now.wYear, 4);
  *p++ = L'-';
  p = PutNumber(p, now.wMonth, 2);
  *p++ = L'-';
  p = PutNumber(p, now.wDay, 2);
  *p++ = L'T';
  p = PutNumber(p, now.wHour, 2);
  *p++ = L':';
  p = PutNumber(p, now.wMinute, 2);
  *p++ = L':';
  p = PutNumber(p, now.wSecond, 2);
  *p++ = L'.';
  p = PutNumber(p, now.wMilliseconds, 3);
  *p++ = L' ';
  *p = 0;
  return static_cast<size_t>(p - out);
}

// The whole line goes out in one write, so that two processes appending to
// one log never mix their lines.
void WriteLine(const wchar_t* const* pieces, size_t count) {
  if (!g_logFile) return;
  wchar_t stamp[32];
  size_t length = FormatLocalTime(stamp);
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i] != nullptr) length += TextLength(pieces[i]);
  }
  UniqueHeapBuffer wide(HeapAlloc(GetProcessHeap(), 0, (length + 3) * sizeof(wchar_t)));
  if (!wide) return;
  wchar_t* line = static_cast<wchar_t*>(wide.get());
  wchar_t* p = line;
  for (const wchar_t* s = stamp; *s != 0; ++s) *p++ = *s;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i] == nullptr) continue;
    for (const wchar_t* s = pieces[i]; *s != 0; ++s) *p++ = *s < L' ' ? L' ' : *s;
  }
  *p++ = L'\r';
  *p++ = L'\n';
  int wideLength = static_cast<int>(p - line);

  int bytes = WideCharToMultiByte(CP_UTF8, 0, line, wideLength, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  UniqueHeapBuffer narrow(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(bytes)));
  if (!narrow) return;
  char* utf8 = static_cast<char*>(narrow.get());
  if (WideCharToMultiByte(CP_UTF8, 0, line, wideLength, utf8, bytes, nullptr, nullptr) != bytes) return;
  DWORD written = 0;
  (void)WriteFile(g_logFile.get(), utf8, static_cast<DWORD>(bytes), &written, nullptr);  // a log never fails a run
}

// Creates (`disposition` kNtFileCreate) or opens (kNtFileOpen) the file
// `name` inside the folder open as `folder`, never following a link, for
// appending; never waiting on another account's oplock.
// A new log of an elevated run gets kElevatedLogRights.
HANDLE OpenInFolder(HANDLE folder, const wchar_t* name, ULONG disposition, DWORD* error) {
  LocalMemory rights;
  if (disposition == kNtFileCreate && RunsElevated() &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(kElevatedLogRights, SDDL_REVISION_1, &rights.memory,
                                                            nullptr)) {
    *error = GetLastError();
    return INVALID_HANDLE_VALUE;  // never a log of such a run with the folder's rights
  }
  UniqueFile file;
  *error = OpenUnlocked(folder, name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, FILE_NON_DIRECTORY_FILE, &file,
                        rights.memory);
  return file.release();
}

// Whether the object at `path`, open as `handle`, is no link: by the
// handle's own attributes (Windows) and by the path's (Wine, which opens
// what a Linux link leads to).
bool IsNoLink(HANDLE handle, const wchar_t* path, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  *attributes = info.dwFileAttributes;
  DWORD named = GetFileAttributesW(path);
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && named != INVALID_FILE_ATTRIBUTES &&
         (named & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The log may be asked for in a folder other accounts can write to, by a
// run under the system account: a name or a folder they planted there must
// not lead the run to create or extend a file elsewhere. So the folder is
// opened itself (never what a link in its place leads to) and the log
// created or opened relative to it, again without following a link:
// created as a new file, or else opened only when it is a plain file with
// no other name (no link, no hard link to a file elsewhere) that this run's
// account owns (another account's file may be theirs to swap or read).
// Neither the folder nor the file is waited for when another account holds
// an oplock on it: the run then goes without a log.
HANDLE OpenLogFile(const wchar_t* path) {
  // The folder and the name: a full path holds a backslash before its name.
  PathBuffer folderPath;
  if (!folderPath.Assign(path)) return INVALID_HANDLE_VALUE;
  size_t cut = folderPath.Length();
  while (cut > 0 && folderPath.Get()[cut - 1] != L'\\') --cut;
  if (cut < 3 || path[cut] == 0) return INVALID_HANDLE_VALUE;
  const wchar_t* name = path + cut;
  // "C:\" keeps its backslash: "C:" alone is the drive's current folder.
  folderPath.Data()[cut - 1 == 2 && path[1] == L':' ? cut : cut - 1] = 0;
  folderPath.Sync();
  UniqueFile folder;
  (void)OpenUnlocked(nullptr, folderPath.Get(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen, FILE_OPEN_FOR_BACKUP_INTENT,
                     &folder);
  DWORD attributes = 0;
  if (!folder || !IsNoLink(folder.get(), folderPath.Get(), &attributes) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = ERROR_SUCCESS;
  HANDLE created = OpenInFolder(folder.get(), name, kNtFileCreate, &error);
  if (created != INVALID_HANDLE_VALUE || error != ERROR_ALREADY_EXISTS) return created;
  UniqueFile existing(OpenInFolder(folder.get(), name, kNtFileOpen, &error));
  if (!existing) return INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info;
  if (!IsNoLink(existing.get(), path, &attributes) || !GetFileInformationByHandle(existing.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || info.nNumberOfLinks != 1 ||
      !IsOwnedByThisRun(existing.get())) {
    return INVALID_HANDLE_VALUE;
  }
  return existing.release();
}

}  // namespace

const wchar_t* FindLogSwitch(int argc, wchar_t* const* argv) {
  constexpr size_t kSwitchLength = sizeof(kSwitchLog) / sizeof(kSwitchLog[0]) - 1;
  for (int i = 1; i < argc; ++i) {
    for (const wchar_t* start = argv[i]; *start != 0; ++start) {
      size_t matched = 0;
      while (matched < kSwitchLength && start[matched] == kSwitchLog[matched]) ++matched;
      if (matched < kSwitchLength) continue;
      const wchar_t* file = start + kSwitchLength;
      return *file != 0 ? file : nullptr;
    }
  }
  return nullptr;
}

bool OpenEventLog(const wchar_t* path) {
  CloseEventLog();
  DWORD length = GetFullPathNameW(path, PathBuffer::kCapacity, g_logPath.Data(), nullptr);
  g_logPath.Sync();
  if (length == 0 || length >= PathBuffer::kCapacity) {
    g_logPath.Clear();
    return false;
  }
  HANDLE file = OpenLogFile(g_logPath.Get());
  if (file == INVALID_HANDLE_VALUE) {
    g_logPath.Clear();
    return false;
  }
  g_logFile.reset(file);
  return true;
}

void CloseEventLog() {
  g_logFile.reset();
  g_logPath.Clear();
}

const wchar_t* EventLogPath() { return g_logFile ? g_logPath.Get() : nullptr; }

void LogEvent(const wchar_t* first, const wchar_t* second, const wchar_t* third,
              const wchar_t* fourth) {
  const wchar_t* pieces[] = {first, second, third, fourth};
  WriteLine(pieces, 4);
}

void LogResult(const wchar_t* what, DWORD code) {
  if (code == ERROR_SUCCESS) {
    LogEvent(what, L": done");
    return;
  }
  wchar_t digits[11];
  FormatDecimal(code, digits);
  LogEvent(what, L": failed, Win32 error code ", digits);
}

void LogRunStart(const wchar_t* program, const wchar_t* version) {
  const wchar_t* started[] = {program, L" ", version, L" started: ", GetCommandLineW()};
  WriteLine(started, 5);

  OSVERSIONINFOW windows = {};
  windows.dwOSVersionInfoSize = sizeof(windows);
  if (!GetVersionExW(&windows)) return;
  wchar_t major[11];
  wchar_t minor[11];
  wchar_t build[11];
  FormatDecimal(windows.dwMajorVersion, major);
  FormatDecimal(windows.dwMinorVersion, minor);
  FormatDecimal(windows.dwBuildNumber, build);
  const wchar_t* system[] = {L"Windows ", major, L".", minor, L" build ", build, L" ",
                             windows.szCSDVersion};
  WriteLine(system, 8);
}

int LogExit(const wchar_t* program, int code) {
  wchar_t digits[12];
  wchar_t* p = digits;
  DWORD magnitude = static_cast<DWORD>(code);
  if (code < 0) {
    *p++ = L'-';
    magnitude = 0u - magnitude;
  }
  FormatDecimal(magnitude, p);
  LogEvent(program, L" finished: exit code ", digits);
  return code;
}

void SuppressMessageBoxes(int answer) {
  g_boxesSuppressed = true;
  g_suppressedAnswer = answer;
}

bool MessageBoxesSuppressed() { return g_boxesSuppressed; }

void AllowMessageBoxesForTesting() { g_boxesSuppressed = false; }

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return ShowMessageBoxLogged(owner, text, caption, type, text, caption);
}

int ShowMessageBoxLogged(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type,
                         const wchar_t* loggedText, const wchar_t* loggedCaption) {
  if (g_boxesSuppressed) {
    LogEvent(L"message box (suppressed) \"", loggedCaption, L"\": ", loggedText);
    return g_suppressedAnswer;
  }
  LogEvent(L"message box \"", loggedCaption, L"\": ", loggedText);
  return MessageBoxW(owner, text, caption, type);
}
