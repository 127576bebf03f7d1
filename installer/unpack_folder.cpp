/*
 * Creates the private folder that setup unpacks into and removes such folders when the run that
 * made them has ended. CreateUnpackFolder picks a random name and writes a marker holding the
 * process number and its creation time. RemoveUnpackLeftovers later searches the same parent and
 * deletes a folder only after its name, kind, owner and marker have passed and the marked process
 * is found to have ended. ComposeUnpackMarker and ParseUnpackMarker must agree on the exact text,
 * and so must AppendHex and IsHexDigit on the digits.
 */
#include "installer/unpack_folder.h"

#include <ntsecapi.h>

#include "common/event_log.h"

#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/unique_resource.h"

namespace {

constexpr char kMarkerFirstLine[] = "Quillvane setup unpacking folder\r\nprocess ";
constexpr int kCreateTries = 8;

// Joins parent, first and second, adding a backslash only where the parent lacks one, so "C:\Temp"
// and "C:\Temp\" give the same result. An empty parent is refused, as the check of its last
// character needs one.
[[nodiscard]] bool ComposeChild(const wchar_t* parent, const wchar_t* first, const wchar_t* second,
                                PathBuffer* path) {
  if (!path->Assign(parent) || path->Empty()) return false;
  if (path->Get()[path->Length() - 1] != L'\\' && !path->Append(L"\\")) return false;
  return path->Append(first) && path->Append(second);
}

// Lower case only, matching what AppendHex writes; a name or marker with "A" to "F" is therefore
// not taken for setup's own.
bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

// Fills from the last digit backwards and pads with zeros: 0x1A3 with 8 digits becomes "000001a3".
// `out` needs room for digits + 1 characters, and higher digits that do not fit are dropped.
void AppendHex(ULONGLONG value, int digits, wchar_t* out) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  out[digits] = 0;
}

ULONGLONG FileTimeValue(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

DWORD WriteMarker(const wchar_t* folder) {
  PathBuffer path;
  if (!ComposeFolderFile(folder, kUnpackMarkerName, &path)) return ERROR_FILENAME_EXCED_RANGE;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return GetLastError();
  MarkerText text;
  ComposeUnpackMarker(GetCurrentProcessId(), FileTimeValue(created), &text);
  char bytes[MarkerText::kCapacity];
  DWORD length = 0;
  // The marker is plain ASCII, so each character narrows to one byte unchanged.
  for (; length < text.Length(); ++length) bytes[length] = static_cast<char>(text.Get()[length]);
  UniqueFile file(CreateFileW(path.Get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes, length, &written, nullptr) || written != length) return GetLastError();
  return ERROR_SUCCESS;
}

// Whether the process that wrote a marker still runs. One that cannot be
// asked about counts as running: its folder is kept.
bool MarkerProcessRuns(DWORD processId, ULONGLONG created) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  // ERROR_INVALID_PARAMETER is how OpenProcess says that no process has this number. Other errors,
  // such as a denied access, leave the question open.
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  FILETIME start, exited, kernel, user;
  if (!GetProcessTimes(process.get(), &start, &exited, &kernel, &user)) return true;
  // Process numbers are reused, so the creation time has to match as well.
  if (FileTimeValue(start) != created) return false;  // the number went to another process
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it; its exit code
  // then tells that it is over.
  return !GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE;
}

// The marker inside the folder open as `folder`, read through that handle
// (no link is followed) and within a bounded time.
constexpr DWORD kMarkerReadTimeoutMs = 2000;

bool ReadMarker(HANDLE folder, DWORD* processId, ULONGLONG* created) {
  char bytes[MarkerText::kCapacity];
  DWORD read = 0;
  // The + 1 skips the leading backslash of kUnpackMarkerName, leaving a bare file name relative to
  // the open folder.
  if (!ReadFileInFolder(folder, kUnpackMarkerName + 1, bytes, sizeof(bytes), &read, kMarkerReadTimeoutMs)) {
    return false;
  }
  return ParseUnpackMarker(bytes, read, processId, created);
}

}  // namespace

bool IsUnpackFolderName(const wchar_t* name) {
  size_t i = 0;
  for (; kUnpackFolderPrefix[i] != 0; ++i) {
    if (name[i] != kUnpackFolderPrefix[i]) return false;
  }
  // A name that is too short stops here at its terminator, which is no hex digit, so nothing
  // behind it is read.
  for (size_t digit = 0; digit < kUnpackFolderRandomDigits; ++digit, ++i) {
    if (!IsHexDigit(name[i])) return false;
  }
  return name[i] == 0;
}

void ComposeUnpackMarker(DWORD processId, ULONGLONG created, MarkerText* text) {
  wchar_t first[sizeof(kMarkerFirstLine)];
  size_t i = 0;
  for (; kMarkerFirstLine[i] != 0; ++i) first[i] = static_cast<wchar_t>(kMarkerFirstLine[i]);
  first[i] = 0;
  wchar_t pid[9];
  wchar_t time[17];
  AppendHex(processId, 8, pid);
  AppendHex(created, 16, time);
  // 43 + 8 + 1 + 16 + 2 characters: always fits.
  (void)(text->Assign(first) && text->Append(pid) && text->Append(L" ") && text->Append(time) &&
         text->Append(L"\r\n"));
}

// Accepts exactly the form ComposeUnpackMarker writes; the two outputs are set only once the whole
// text has matched.
bool ParseUnpackMarker(const char* text, size_t length, DWORD* processId, ULONGLONG* created) {
  size_t prefix = sizeof(kMarkerFirstLine) - 1;
  // 42 characters of fixed text and 27 of numbers, space and line end: 69 bytes. With the length
  // settled here, the indexing below needs no further bounds checks.
  if (length != prefix + 8 + 1 + 16 + 2) return false;
  for (size_t i = 0; i < prefix; ++i) {
    if (text[i] != kMarkerFirstLine[i]) return false;
  }
  ULONGLONG values[2] = {0, 0};
  size_t at = prefix;
  const size_t digits[2] = {8, 16};
  for (int field = 0; field < 2; ++field) {
    for (size_t d = 0; d < digits[field]; ++d, ++at) {
      wchar_t c = static_cast<wchar_t>(text[at]);
      if (!IsHexDigit(c)) return false;
      // Each digit shifts the earlier ones up by four bits: "1a" gives 1, then 1 * 16 + 10 = 26.
      values[field] = (values[field] << 4) | static_cast<ULONGLONG>(c <= L'9' ? c - L'0' : c - L'a' + 10);
    }
    if (field == 0 && text[at++] != ' ') return false;
  }
  if (text[at] != '\r' || text[at + 1] != '\n') return false;
  *processId = static_cast<DWORD>(values[0]);
  *created = values[1];
  return true;
}

DWORD CreateUnpackFolder(const wchar_t* parent, PathBuffer* folder) {
  folder->Clear();
  DWORD error = ERROR_ALREADY_EXISTS;
  // The starting value of `error` lets the first attempt run. Afterwards only a name already taken
  // leads to another try, up to kCreateTries; other errors end the loop and are returned.
  for (int attempt = 0; attempt < kCreateTries && error == ERROR_ALREADY_EXISTS; ++attempt) {
    ULONGLONG random = 0;
    if (!RtlGenRandom(&random, sizeof(random))) return ERROR_GEN_FAILURE;
    wchar_t digits[kUnpackFolderRandomDigits + 1];
    // 16 digits of four bits use all 64 random bits.
    AppendHex(random, kUnpackFolderRandomDigits, digits);
    PathBuffer candidate;
    if (!ComposeChild(parent, kUnpackFolderPrefix, digits, &candidate)) return ERROR_FILENAME_EXCED_RANGE;
    error = CreatePrivateFolder(candidate.Get());
    if (error == ERROR_SUCCESS) {
      // The folder is handed to the caller only with its marker in place, since
      // RemoveUnpackLeftovers keeps a folder without one.
      DWORD marked = WriteMarker(candidate.Get());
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

int RemoveUnpackLeftovers(const wchar_t* parent) {
  PathBuffer pattern;
  // The wildcard also finds longer or shorter names with this prefix; IsUnpackFolderName sorts
  // those out below.
  if (!ComposeChild(parent, kUnpackFolderPrefix, L"*", &pattern)) return 0;
  int removed = 0;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW(pattern.Get(), &entry));
  if (!find) return 0;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !IsUnpackFolderName(entry.cFileName)) {
      continue;
    }
    PathBuffer folder;
    if (!ComposeChild(parent, entry.cFileName, L"", &folder)) continue;
    // Everything from here on goes through this one handle: what was checked
    // is what is deleted, whatever is renamed or swapped meanwhile.
    UniqueFile handle;
    if (OpenTreeRoot(folder.Get(), &handle) != ERROR_SUCCESS) continue;
    BY_HANDLE_FILE_INFORMATION info;
    // A link in the folder's place is never followed: Windows says so by
    // the handle's own attributes, Wine only by the path's.
    DWORD named = GetFileAttributesW(folder.Get());
    if (!GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || named == INVALID_FILE_ATTRIBUTES ||
        (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      continue;
    }
    // Name and marker do not show which account made the folder, so the owner is checked before
    // the marker is read.
    if (!IsOwnedByThisRun(handle.get())) {
      LogEvent(L"kept in the temporary folder, made by another account: ", folder.Get());
      continue;
    }
    DWORD processId = 0;
    ULONGLONG created = 0;
    if (!ReadMarker(handle.get(), &processId, &created)) {
      LogEvent(L"kept in the temporary folder, no marker of setup's: ", folder.Get());
      continue;
    }
    // Still in use, or not possible to tell: kept without a log entry.
    if (MarkerProcessRuns(processId, created)) continue;
    LogEvent(L"deleting what an earlier setup run left: ", folder.Get());
    DWORD result = DeleteOpenedTree(handle.get());
    // Windows removes a deleted folder's name only when its last handle closes, so this must come
    // before the check that the path is gone.
    handle.reset();
    LogResult(L"deleting the leftover unpacking folder", result);
    if (result == ERROR_SUCCESS && GetFileAttributesW(folder.Get()) == INVALID_FILE_ATTRIBUTES) ++removed;
  } while (FindNextFileW(find.get(), &entry));
  return removed;
}
