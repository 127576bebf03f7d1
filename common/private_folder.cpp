#include "common/private_folder.h"

#include <ntsecapi.h>

#include "common/event_log.h"
#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"

namespace {

constexpr char kProcessLine[] = "process ";
constexpr size_t kProcessLineChars = sizeof(kProcessLine) - 1 + 8 + 1 + 16 + 2;
constexpr int kCreateTries = 8;

[[nodiscard]] bool ComposeChild(const wchar_t* parent, const wchar_t* first, const wchar_t* second,
                                PathBuffer* path) {
  if (!path->Assign(parent) || path->Empty()) return false;
  if (path->Get()[path->Length() - 1] != L'\\' && !path->Append(L"\\")) return false;
  return path->Append(first) && path->Append(second);
}

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

void AppendHex(ULONGLONG value, int digits, wchar_t* out) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  out[digits] = 0;
}

// `text` (ASCII) appended to `out`.
[[nodiscard]] bool AppendAscii(const char* text, MarkerText* out) {
  wchar_t wide[64];
  for (const char* at = text; *at != 0;) {
    size_t n = 0;
    for (; n < 63 && at[n] != 0; ++n) wide[n] = static_cast<wchar_t>(at[n]);
    wide[n] = 0;
    if (!out->Append(wide)) return false;
    at += n;
  }
  return true;
}

ULONGLONG FileTimeValue(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool ProcessCreated(HANDLE process, ULONGLONG* created) {
  FILETIME start, exited, kernel, user;
  if (!GetProcessTimes(process, &start, &exited, &kernel, &user)) return false;
  *created = FileTimeValue(start);
  return true;
}

// Writes the marker naming `processes` into `folder`: created new, or, with
// `replace`, over the marker this run wrote there before.
DWORD WriteMarker(const PrivateFolderKind& kind, const wchar_t* folder, const MarkerProcess* processes,
                  size_t count, bool replace) {
  PathBuffer path;
  if (!ComposeChild(folder, kind.markerName, L"", &path)) return ERROR_FILENAME_EXCED_RANGE;
  MarkerText text;
  ComposeFolderMarker(kind, processes, count, &text);
  char bytes[MarkerText::kCapacity];
  DWORD length = 0;
  for (; length < text.Length(); ++length) bytes[length] = static_cast<char>(text.Get()[length]);
  // The folder is private: nothing but this account and the administrators
  // can have put anything at that name.
  UniqueFile file(CreateFileW(path.Get(), GENERIC_WRITE, 0, nullptr, replace ? TRUNCATE_EXISTING : CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return GetLastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes, length, &written, nullptr)) return GetLastError();
  return written == length ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Whether the process a marker names still runs. One that cannot be asked
// about counts as running: its folder is kept.
bool MarkerProcessRuns(const MarkerProcess& named) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, named.id));
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  ULONGLONG created = 0;
  if (!ProcessCreated(process.get(), &created)) return true;
  if (created != named.created) return false;  // the number went to another process
  DWORD code = 0;
  return !GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE;
}

// The marker inside the folder open as `folder`, read through that handle:
// no link is followed, and an oplock on it refuses the open at once.
bool ReadMarker(const PrivateFolderKind& kind, HANDLE folder, MarkerProcess (&processes)[kMaxMarkerProcesses],
                size_t* count) {
  char bytes[MarkerText::kCapacity];
  DWORD read = 0;
  if (!ReadFileInFolder(folder, kind.markerName, bytes, sizeof(bytes), &read)) return false;
  return ParseFolderMarker(kind, bytes, read, processes, count);
}

}  // namespace

bool IsPrivateFolderName(const PrivateFolderKind& kind, const wchar_t* name) {
  size_t i = 0;
  for (; kind.prefix[i] != 0; ++i) {
    if (name[i] != kind.prefix[i]) return false;
  }
  for (size_t digit = 0; digit < kPrivateFolderRandomDigits; ++digit, ++i) {
    if (!IsHexDigit(name[i])) return false;
  }
  return name[i] == 0;
}

void ComposeFolderMarker(const PrivateFolderKind& kind, const MarkerProcess* processes, size_t count,
                         MarkerText* text) {
  text->Clear();
  if (!AppendAscii(kind.title, text) || !text->Append(L"\r\n")) return;
  for (size_t i = 0; i < count && i < kMaxMarkerProcesses; ++i) {
    wchar_t id[9];
    wchar_t time[17];
    AppendHex(processes[i].id, 8, id);
    AppendHex(processes[i].created, 16, time);
    if (!AppendAscii(kProcessLine, text) || !text->Append(id) || !text->Append(L" ") || !text->Append(time) ||
        !text->Append(L"\r\n")) {
      return;
    }
  }
}

bool ParseFolderMarker(const PrivateFolderKind& kind, const char* text, size_t length,
                       MarkerProcess (&processes)[kMaxMarkerProcesses], size_t* count) {
  *count = 0;
  size_t at = 0;
  for (; kind.title[at] != 0; ++at) {
    if (at >= length || text[at] != kind.title[at]) return false;
  }
  if (length - at < 2 || text[at] != '\r' || text[at + 1] != '\n') return false;
  at += 2;
  size_t found = 0;
  while (at < length) {
    if (found == kMaxMarkerProcesses || length - at < kProcessLineChars) return false;
    for (size_t i = 0; kProcessLine[i] != 0; ++i, ++at) {
      if (text[at] != kProcessLine[i]) return false;
    }
    ULONGLONG values[2] = {0, 0};
    const size_t digits[2] = {8, 16};
    for (int field = 0; field < 2; ++field) {
      for (size_t d = 0; d < digits[field]; ++d, ++at) {
        wchar_t c = static_cast<wchar_t>(text[at]);
        if (!IsHexDigit(c)) return false;
        values[field] = (values[field] << 4) | static_cast<ULONGLONG>(c <= L'9' ? c - L'0' : c - L'a' + 10);
      }
      if (field == 0 && text[at++] != ' ') return false;
    }
    if (text[at] != '\r' || text[at + 1] != '\n') return false;
    at += 2;
    processes[found].id = static_cast<DWORD>(values[0]);
    processes[found].created = values[1];
    ++found;
  }
  *count = found;
  return found > 0;
}

DWORD CreateMarkedFolder(const PrivateFolderKind& kind, const wchar_t* parent, PathBuffer* folder) {
  folder->Clear();
  MarkerProcess self = {GetCurrentProcessId(), 0};
  if (!ProcessCreated(GetCurrentProcess(), &self.created)) return GetLastError();
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < kCreateTries && error == ERROR_ALREADY_EXISTS; ++attempt) {
    ULONGLONG random = 0;
    if (!RtlGenRandom(&random, sizeof(random))) return ERROR_GEN_FAILURE;
    wchar_t digits[kPrivateFolderRandomDigits + 1];
    AppendHex(random, kPrivateFolderRandomDigits, digits);
    PathBuffer candidate;
    if (!ComposeChild(parent, kind.prefix, digits, &candidate)) return ERROR_FILENAME_EXCED_RANGE;
    error = CreatePrivateFolder(candidate.Get());
    if (error == ERROR_SUCCESS) {
      DWORD marked = WriteMarker(kind, candidate.Get(), &self, 1, false);
      if (marked != ERROR_SUCCESS) {
        (void)RemoveDirectoryW(candidate.Get());  // empty: it was made just now
        return marked;
      }
      (void)folder->Assign(candidate.Get());  // same capacity: fits
      return ERROR_SUCCESS;
    }
  }
  return error;
}

DWORD AddMarkerProcess(const PrivateFolderKind& kind, const wchar_t* folder, HANDLE process, DWORD processId) {
  MarkerProcess named[2] = {{GetCurrentProcessId(), 0}, {processId, 0}};
  if (!ProcessCreated(GetCurrentProcess(), &named[0].created) ||
      !ProcessCreated(process, &named[1].created)) {
    return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_HANDLE;
  }
  return WriteMarker(kind, folder, named, 2, true);
}

MarkedFolderResult RemoveMarkedFolder(const PrivateFolderKind& kind, const wchar_t* folderPath) {
  PathBuffer folder;
  if (!folder.Assign(folderPath)) return MarkedFolderResult::kNotOwned;
  // The owner first, through a handle that asks only to read attributes
  // and the owner. Reading the owner still breaks an opportunistic lock,
  // and the entry listed as a folder may meanwhile be another account's
  // file under one: the open does not wait for it (OpenUnlocked), and such
  // an entry is passed over. Only a folder of this run's own is opened to
  // be listed and deleted.
  UniqueFile seen;
  (void)OpenUnlocked(nullptr, folder.Get(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen,
                     FILE_OPEN_FOR_BACKUP_INTENT, &seen);
  BY_HANDLE_FILE_INFORMATION first;
  if (!seen || !GetFileInformationByHandle(seen.get(), &first)) return MarkedFolderResult::kNotOwned;
  if (!IsOwnedByThisRun(seen.get())) {
    LogEvent(L"kept, made by another account: ", folder.Get());
    return MarkedFolderResult::kNotOwned;
  }
  // Everything from here on goes through this one handle: what was checked
  // is what is deleted, whatever is renamed or swapped meanwhile.
  UniqueFile handle;
  if (OpenTreeRoot(folder.Get(), &handle) != ERROR_SUCCESS) return MarkedFolderResult::kKept;
  BY_HANDLE_FILE_INFORMATION info;
  // A link in the folder's place is never followed: Windows says so by
  // the handle's own attributes, Wine only by the path's.
  DWORD named = GetFileAttributesW(folder.Get());
  if (!GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || named == INVALID_FILE_ATTRIBUTES ||
      (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.dwVolumeSerialNumber != first.dwVolumeSerialNumber ||
      info.nFileIndexHigh != first.nFileIndexHigh || info.nFileIndexLow != first.nFileIndexLow) {
    return MarkedFolderResult::kKept;
  }
  MarkerProcess processes[kMaxMarkerProcesses];
  size_t count = 0;
  if (!ReadMarker(kind, handle.get(), processes, &count)) {
    LogEvent(L"kept, no valid marker: ", folder.Get());
    return MarkedFolderResult::kKept;
  }
  bool inUse = false;
  for (size_t i = 0; i < count; ++i) inUse = inUse || MarkerProcessRuns(processes[i]);
  if (inUse) return MarkedFolderResult::kInUse;
  LogEvent(L"deleting what an earlier run left: ", folder.Get());
  DWORD result = DeleteOpenedTree(handle.get());
  // The folder goes as its last handle closes: the first one too.
  handle.reset();
  seen.reset();
  LogResult(L"deleting the leftover folder", result);
  return result == ERROR_SUCCESS && GetFileAttributesW(folder.Get()) == INVALID_FILE_ATTRIBUTES
             ? MarkedFolderResult::kRemoved
             : MarkedFolderResult::kKept;
}

int RemoveMarkedLeftovers(const PrivateFolderKind& kind, const wchar_t* parent) {
  PathBuffer pattern;
  if (!ComposeChild(parent, kind.prefix, L"*", &pattern)) return 0;
  int removed = 0;
  int examined = 0;  // folders of this run's own
  int looked = 0;    // entries of the listing
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW(pattern.Get(), &entry));
  if (!find) return 0;
  do {
    bool tooMany = looked++ == kMaxEntriesLookedAt;
    if (!tooMany && ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                     (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                     !IsPrivateFolderName(kind, entry.cFileName))) {
      continue;
    }
    if (tooMany || examined == kMaxLeftoversExamined) {
      LogEvent(L"stopped looking for what earlier runs left: more folders of that name than one run looks at");
      break;
    }
    PathBuffer folder;
    if (!ComposeChild(parent, entry.cFileName, L"", &folder)) continue;
    MarkedFolderResult result = RemoveMarkedFolder(kind, folder.Get());
    // Only folders this run may delete count toward the small bound: other
    // accounts' look-alikes, however many and however they sort, keep none
    // of its own from being cleaned.
    if (result != MarkedFolderResult::kNotOwned) ++examined;
    if (result == MarkedFolderResult::kRemoved) ++removed;
  } while (FindNextFileW(find.get(), &entry));
  return removed;
}
