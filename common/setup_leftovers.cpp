#include "common/setup_leftovers.h"

#include "common/event_log.h"
#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/setup_lock.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"

namespace {

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

constexpr DWORD kMarkerBytes = sizeof(kMarkerContent) - 1;

// Deletes a leftover folder beside the target when this run's account (or,
// elevated, the Administrators or SYSTEM) made it; another account's is
// kept (ERROR_ACCESS_DENIED). Checked and deleted through one handle.
DWORD DeleteOwnLeftover(const wchar_t* leftover) {
  UniqueFile handle;
  DWORD opened = OpenTreeRoot(leftover, &handle);
  if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
  if (opened != ERROR_SUCCESS) return opened;
  if (!IsOwnedByThisRun(handle.get())) {
    LogEvent(L"kept, made by another account: ", leftover);
    return ERROR_ACCESS_DENIED;
  }
  DWORD result = DeleteOpenedTree(handle.get());
  handle.reset();
  if (!Exists(leftover)) return ERROR_SUCCESS;
  return result != ERROR_SUCCESS ? result : ERROR_DIR_NOT_EMPTY;
}

// Whether `aside` is a folder (not a link) that this run's account made,
// the only kind the earlier installation may be put back from: one another
// account made in its place is theirs.
bool IsOwnAsideFolder(const wchar_t* aside) {
  UniqueFile handle;
  if (OpenTreeRoot(aside, &handle) != ERROR_SUCCESS) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  if (IsOwnedByThisRun(handle.get())) return true;
  LogEvent(L"kept, made by another account: ", aside);
  return false;
}

// Whether a complete installation of this run stands at `folder`: a folder
// (not a link) that this run's account (or, elevated, the Administrators or
// SYSTEM) owns, holding chrome.exe and uninstall.exe. Only then may the
// earlier installation aside go: until then it may be the only complete
// browser there is.
bool HoldsOwnInstallation(const wchar_t* folder) {
  UniqueFile handle;
  if (OpenTreeRoot(folder, &handle) != ERROR_SUCCESS) return false;
  BY_HANDLE_FILE_INFORMATION info;
  DWORD named = GetFileAttributesW(folder);  // Wine shows a link only by its path
  if (!GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || named == INVALID_FILE_ATTRIBUTES ||
      (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  return IsOwnedByThisRun(handle.get()) && HoldsInstallation(folder);
}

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
  // Made new, without following a link: the folder beside the target may be
  // one every user can write, and whatever stands at the name now (the
  // check before found nothing) is a stranger's.
  // It gets the rights of setup's files beside a target: no stranger may
  // open a marker that an interrupted run left, and so hold it open.
  LocalMemory rights;
  if (!MakeSetupFileRights(&rights)) {
    return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_SECURITY_DESCR;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), rights.memory, FALSE};
  UniqueFile file(CreateFileW(marker, GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return GetLastError();
  DWORD written = 0;
  DWORD result = ERROR_SUCCESS;
  if (!WriteFile(file.get(), kMarkerContent, kMarkerBytes, &written, nullptr)) {
    result = GetLastError();
  } else if (written != kMarkerBytes) {
    result = ERROR_WRITE_FAULT;
  } else if (!FlushFileBuffers(file.get())) {  // on the disk before anything it vouches for is
    result = GetLastError();
  }
  file.reset();
  // A marker half written vouches for nothing.
  if (result != ERROR_SUCCESS) (void)DeleteFileUnlocked(marker);
  return result;
}

bool IsSetupMarker(const wchar_t* marker) {
  // Another account's file of that name vouches for nothing; nor does a
  // link, or a second name of a file made elsewhere. The folder may be one
  // every user can write: a file there under another account's oplock
  // counts as none, without waiting for it. The owner, the names and the
  // content are all read through one handle, so that nobody can swap the
  // file between the checks and the read.
  UniqueFile file;
  if (OpenUnlocked(nullptr, marker, GENERIC_READ, FILE_SHARE_READ, kNtFileOpen, FILE_NON_DIRECTORY_FILE, &file) !=
          ERROR_SUCCESS ||
      !IsOwnedByThisRun(file.get())) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1) {
    return false;
  }
  char content[kMarkerBytes + 1];
  DWORD read = 0;
  if (!ReadFile(file.get(), content, sizeof(content), &read, nullptr) || read != kMarkerBytes) return false;
  for (DWORD i = 0; i < kMarkerBytes; ++i) {
    if (content[i] != kMarkerContent[i]) return false;
  }
  return true;
}

DWORD SettleSetupLeftovers(const wchar_t* folder, bool putBack, bool* onlyBrowserKept) {
  if (onlyBrowserKept != nullptr) *onlyBrowserKept = false;
  SetupLeftoverPaths paths;
  // Names that do not fit were never made.
  if (!ComposeLeftoverPaths(folder, &paths) || !IsSetupMarker(paths.marker.Get())) return ERROR_SUCCESS;
  LogEvent(L"an interrupted setup left folders beside the target: settling them");
  DWORD first = ERROR_SUCCESS;
  const bool asideIsOwnInstallation =
      putBack && HoldsInstallation(paths.aside.Get()) && IsOwnAsideFolder(paths.aside.Get());
  if (asideIsOwnInstallation && !Exists(folder)) {
    DWORD result = RenameUnlocked(paths.aside.Get(), folder);
    LogResult(L"putting the earlier installation back", result);
    if (result != ERROR_SUCCESS) first = result;
  }
  const PathBuffer* leftovers[] = {&paths.staged, &paths.aside};
  for (const PathBuffer* leftover : leftovers) {
    if (!Exists(leftover->Get())) continue;
    // The installer keeps the earlier installation aside until a complete
    // installation of this run stands at the target's name: whatever else
    // stands there (nothing, a file, a folder another account made, a half
    // copy) leaves the aside folder the only complete browser.
    if (putBack && leftover == &paths.aside && !HoldsOwnInstallation(folder)) {
      if (asideIsOwnInstallation) {
        LogEvent(L"kept, the only complete installation while the target holds none: ", leftover->Get());
        if (onlyBrowserKept != nullptr) *onlyBrowserKept = true;
      }
      continue;
    }
    LogEvent(L"deleting ", leftover->Get());
    DWORD result = DeleteOwnLeftover(leftover->Get());
    LogResult(L"deleting the leftover folder", result);
    if (result != ERROR_SUCCESS && first == ERROR_SUCCESS) first = result;
  }
  if (Exists(paths.staged.Get()) || Exists(paths.aside.Get())) {
    return first != ERROR_SUCCESS ? first : ERROR_ALREADY_EXISTS;
  }
  DWORD result = DeleteFileUnlocked(paths.marker.Get());
  LogResult(L"deleting the marker", result);
  return result;
}
