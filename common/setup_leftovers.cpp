#include "common/setup_leftovers.h"

#include "common/event_log.h"
#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/unique_resource.h"

namespace {

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

constexpr DWORD kMarkerBytes = sizeof(kMarkerContent) - 1;

}  // namespace

bool ComposeLeftoverPaths(const wchar_t* folder, SetupLeftoverPaths* paths) {
  PathBuffer base;
  if (!base.Assign(folder)) return false;
  // "C:\Quillvane\" names the same folder as "C:\Quillvane"; its leftovers
  // lie beside it, not in it.
  wchar_t* text = base.Data();
  size_t length = base.Length();
  while (length > 0 && text[length - 1] == L'\\') --length;
  text[length] = 0;
  base.Sync();
  if (base.Empty()) return false;
  return paths->staged.Assign(base.Get()) && paths->staged.Append(kStagedSuffix) &&
         paths->aside.Assign(base.Get()) && paths->aside.Append(kAsideSuffix) &&
         paths->marker.Assign(base.Get()) && paths->marker.Append(kMarkerSuffix);
}

DWORD WriteSetupMarker(const wchar_t* marker) {
  UniqueFile file(CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!file) return GetLastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), kMarkerContent, kMarkerBytes, &written, nullptr)) return GetLastError();
  if (written != kMarkerBytes) return ERROR_WRITE_FAULT;
  // The marker must be on the disk before anything it vouches for is.
  if (!FlushFileBuffers(file.get())) return GetLastError();
  return ERROR_SUCCESS;
}

bool IsSetupMarker(const wchar_t* marker) {
  UniqueFile file(CreateFileW(marker, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  char content[kMarkerBytes + 1];
  DWORD read = 0;
  if (!ReadFile(file.get(), content, sizeof(content), &read, nullptr) || read != kMarkerBytes) return false;
  for (DWORD i = 0; i < kMarkerBytes; ++i) {
    if (content[i] != kMarkerContent[i]) return false;
  }
  return true;
}

DWORD SettleSetupLeftovers(const wchar_t* folder, bool putBack) {
  SetupLeftoverPaths paths;
  // Names that do not fit were never made.
  if (!ComposeLeftoverPaths(folder, &paths) || !IsSetupMarker(paths.marker.Get())) return ERROR_SUCCESS;
  LogEvent(L"an interrupted setup left folders beside the target: settling them");
  DWORD first = ERROR_SUCCESS;
  if (putBack && !Exists(folder) && HoldsInstallation(paths.aside.Get())) {
    DWORD result = MoveFileExW(paths.aside.Get(), folder, 0) ? ERROR_SUCCESS : GetLastError();
    LogResult(L"putting the earlier installation back", result);
    if (result != ERROR_SUCCESS) first = result;
  }
  const PathBuffer* leftovers[] = {&paths.staged, &paths.aside};
  for (const PathBuffer* leftover : leftovers) {
    if (!Exists(leftover->Get())) continue;
    // An aside folder the target still needs stays, for a later run.
    if (putBack && !Exists(folder) && leftover == &paths.aside) continue;
    DWORD result = DeleteFolderTree(leftover->Get());
    LogEvent(L"deleting ", leftover->Get());
    LogResult(L"deleting the leftover folder", result);
    if (result != ERROR_SUCCESS && first == ERROR_SUCCESS) first = result;
  }
  if (Exists(paths.staged.Get()) || Exists(paths.aside.Get())) {
    return first != ERROR_SUCCESS ? first : ERROR_ALREADY_EXISTS;
  }
  DWORD result = DeleteFileW(paths.marker.Get()) ? ERROR_SUCCESS : GetLastError();
  LogResult(L"deleting the marker", result);
  return result;
}
