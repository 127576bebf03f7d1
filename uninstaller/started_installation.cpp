/*
 * Matches folder text against the registry's uninstall entries to settle which root an
 * installation belongs to, and tests a claimed parent process before it may be passed over. The
 * lookup tries an entry's InstallLocation first and falls back to the folder cut out of its
 * UninstallString. The process check rests on Windows' own records: the parent id, the creation
 * times and the image path. A failed query counts as no match or a refusal, so the caller gets
 * null or 0. No state is kept between calls.
 */
#include "uninstaller/started_installation.h"

#include <tlhelp32.h>

#include "common/client_name.h"
#include "common/event_log.h"
#include "common/process_image.h"
#include "common/registry_view.h"
#include "common/text.h"
#include "common/unique_resource.h"

namespace {

using CommandText = FixedString<MAX_PATH + 64>;

// For "C:\App\\" this gives 6; text made only of backslashes gives 0, which SameFolderText never
// matches.
size_t WithoutTrailingBackslashes(const wchar_t* path) {
  size_t length = 0;
  while (path[length] != 0) ++length;
  while (length > 0 && path[length - 1] == L'\\') --length;
  return length;
}

// The string value `name` of `key` into `value`; false when it is missing,
// not a string or does not fit with its terminator.
template <size_t N>
bool ReadText(HKEY key, const wchar_t* name, FixedString<N>* value) {
  DWORD type = 0;
  // One character is held back, so the terminator written below lands at index N - 1 at most. A
  // longer value fails with ERROR_MORE_DATA.
  DWORD bytes = (N - 1) * sizeof(wchar_t);
  value->Clear();
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value->Data()), &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    value->Clear();
    return false;
  }
  value->Data()[bytes / sizeof(wchar_t)] = 0;  // a value need not bring its terminator
  value->Sync();
  return !value->Empty();
}

bool EntryNames(HKEY root, const wchar_t* folder) {
  UniqueHkey entry;
  if (RegOpenKeyExW(root, kUninstallEntryPath, 0, KEY_QUERY_VALUE | MachineViewFlag(root), entry.put()) !=
      ERROR_SUCCESS) {
    return false;
  }
  PathBuffer location;
  // An InstallLocation that is missing or names another folder doesn't settle it; the command
  // still gets its chance.
  if (ReadText(entry.get(), L"InstallLocation", &location) && SameFolderText(location.Get(), folder)) return true;
  CommandText command;
  PathBuffer programFolder;
  return ReadText(entry.get(), L"UninstallString", &command) &&
         ProgramFolderOfCommand(command.Get(), &programFolder) && SameFolderText(programFolder.Get(), folder);
}

}  // namespace

bool ProgramFolderOfCommand(const wchar_t* command, PathBuffer* folder) {
  folder->Clear();
  const wchar_t* start = command;
  while (*start == L' ' || *start == L'\t') ++start;
  wchar_t end = L' ';
  if (*start == L'"') {
    ++start;
    end = L'"';
  }
  size_t length = 0;
  size_t lastBackslash = 0;
  bool backslash = false;
  while (start[length] != 0 && start[length] != end && (end == L'"' || start[length] != L'\t')) {
    if (start[length] == L'\\') {
      lastBackslash = length;
      backslash = true;
    }
    ++length;
  }
  if (end == L'"' && start[length] != L'"') return false;  // an unclosed quote names nothing for sure
  // Zero is also the starting value, hence the separate flag. A sole leading backslash would leave
  // an empty folder, so it is rejected too.
  if (!backslash || lastBackslash == 0 || lastBackslash >= PathBuffer::kCapacity) return false;
  wchar_t* out = folder->Data();
  for (size_t i = 0; i < lastBackslash; ++i) out[i] = start[i];
  out[lastBackslash] = 0;
  folder->Sync();
  return true;
}

bool SameFolderText(const wchar_t* a, const wchar_t* b) {
  size_t aLength = WithoutTrailingBackslashes(a);
  size_t bLength = WithoutTrailingBackslashes(b);
  // Equal lengths are required first, so the comparison stays within both texts.
  return aLength != 0 && aLength == bLength && SameTextIgnoringCase(a, b, aLength);
}

HKEY FindUninstallEntryRoot(const wchar_t* folder) {
  // The user's root wins when both entries name the folder.
  if (EntryNames(HKEY_CURRENT_USER, folder)) return HKEY_CURRENT_USER;
  if (EntryNames(HKEY_LOCAL_MACHINE, folder)) return HKEY_LOCAL_MACHINE;
  return nullptr;
}

const wchar_t* RootName(HKEY root) {
  return root == HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER";
}

namespace {

// This process's parent as the process list records it; 0 when unknown.
DWORD ParentProcessId() {
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  }
  return 0;
}

// Joins both halves into one number so that two times compare directly.
bool CreationTime(HANDLE process, ULONGLONG* created) {
  FILETIME start, exited, kernel, user;
  if (!GetProcessTimes(process, &start, &exited, &kernel, &user)) return false;
  *created = (static_cast<ULONGLONG>(start.dwHighDateTime) << 32) | start.dwLowDateTime;
  return true;
}

// Returns null when the claim holds, otherwise the reason for the log.
const wchar_t* CheckFirstRun(DWORD claimedId, const wchar_t* productFolder) {
  if (ParentProcessId() != claimedId) return L"it is not this process's parent";
  // A parent that has ended may have left its number to a later process.
  UniqueHandle parent(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, claimedId));
  ULONGLONG parentCreated = 0;
  ULONGLONG ownCreated = 0;
  if (!parent || !CreationTime(parent.get(), &parentCreated) || !CreationTime(GetCurrentProcess(), &ownCreated)) {
    return L"it cannot be looked at, or has ended";
  }
  if (parentCreated > ownCreated) return L"it was started after this process";
  PathBuffer expected;
  PathBuffer longExpected;
  if (!expected.Assign(productFolder) || !expected.Append(L"\\uninstall.exe")) return L"the path does not fit";
  // Expands short names such as PROGRA~1, and fails when the file doesn't exist. A result too long
  // for the buffer returns the size needed, hence the second test.
  DWORD length = GetLongPathNameW(expected.Get(), longExpected.Data(), PathBuffer::kCapacity);
  if (length == 0 || length >= PathBuffer::kCapacity) return L"the installed folder holds no uninstall.exe";
  longExpected.Sync();
  PathBuffer image;
  if (ReadProcessImagePath(claimedId, &image) != ERROR_SUCCESS) return L"its program path cannot be read";
  if (!SameNameIgnoringCase(image.Get(), longExpected.Get())) return L"it does not run the installed uninstall.exe";
  return nullptr;
}

}  // namespace

DWORD VerifiedFirstRun(DWORD claimedId, const wchar_t* productFolder) {
  if (claimedId == 0) return 0;
  // Ten digits for 4294967295, plus the terminator.
  wchar_t digits[11];
  FormatDecimal(claimedId, digits);
  const wchar_t* refused = CheckFirstRun(claimedId, productFolder);
  if (refused != nullptr) {
    LogEvent(L"the first run, process ", digits, L", is not passed over: ", refused);
    return 0;
  }
  LogEvent(L"the first run, process ", digits, L", waits in the installed folder's uninstall.exe: passed over");
  return claimedId;
}
