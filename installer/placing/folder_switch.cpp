#include "installer/placing/folder_switch.h"

#include <shlobj.h>

#include "common/event_log.h"
#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/unlocked_open.h"
#include "installer/placing/file_tree.h"
#include "installer/placing/folder_rights.h"
#include "installer/placing/install_state.h"

namespace {

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The folder that holds `path` ("C:\" for "C:\Quillvane") into `parent`.
bool ComposeParent(const wchar_t* path, PathBuffer* parent) {
  if (!ComposeParentFolder(path, parent)) return false;
  // A drive's root keeps its backslash.
  return parent->Get()[parent->Length() - 1] != L':' || parent->Append(L"\\");
}

// Flushes one file or folder of the staged tree to the disk. A file that
// cannot be flushed stops the switch; a folder only where the file system
// can flush one (NTFS from Windows Vista on: its entries are journaled
// anyway).
// Every user may read the staged files (they get the installation's
// rights), and so hold an oplock on one: opened without waiting for it
// (OpenUnlocked), a file under one stops the switch instead.
DWORD FlushEntry(const wchar_t* path, bool folder) {
  UniqueFile handle;
  DWORD opened = OpenUnlocked(nullptr, path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              kNtFileOpen, folder ? FILE_OPEN_FOR_BACKUP_INTENT : FILE_NON_DIRECTORY_FILE, &handle);
  if (opened != ERROR_SUCCESS) return folder ? ERROR_SUCCESS : opened;
  if (!FlushFileBuffers(handle.get())) return folder ? ERROR_SUCCESS : GetLastError();
  return ERROR_SUCCESS;
}

struct FlushCount {
  DWORD files = 0;
};

DWORD FlushVisited(void* context, const wchar_t* fullPath, const wchar_t* /*relativePath*/,
                   const WIN32_FIND_DATAW& entry) {
  bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  DWORD result = FlushEntry(fullPath, folder);
  if (result == ERROR_SUCCESS && !folder) ++static_cast<FlushCount*>(context)->files;
  return result;
}

}  // namespace

DWORD FlushStaged(const SetupLeftoverPaths& paths, DWORD* files) {
  FlushCount count;
  DWORD result = WalkTree(paths.staged.Get(), FlushVisited, &count);
  if (result == ERROR_SUCCESS) result = FlushEntry(paths.staged.Get(), true);
  if (result == ERROR_SUCCESS) result = FlushEntry(paths.marker.Get(), false);
  *files = count.files;
  return result;
}

StagingObstacle CheckStagingNames(const wchar_t* targetPath, const PackageList& product,
                                  SetupLeftoverPaths* paths) {
  if (!ComposeLeftoverPaths(targetPath, paths)) return L"the names beside the target would be too long";
  // A backslash and the package's longest name below the staged folder.
  if (paths->staged.Length() + 1 + product.LongestName() >= MAX_PATH) {
    return L"the package's paths would be too long below the staged folder";
  }
  const PathBuffer* names[] = {&paths->staged, &paths->aside, &paths->marker};
  for (const PathBuffer* name : names) {
    if (Exists(name->Get())) return L"something beside the target already holds one of setup's names";
  }
  return nullptr;
}

DWORD BeginStaging(const SetupLeftoverPaths& paths) {
  PathBuffer parent;
  if (!ComposeParent(paths.staged.Get(), &parent)) return ERROR_BAD_PATHNAME;
  if (!Exists(parent.Get())) {
    int made = SHCreateDirectoryExW(nullptr, parent.Get(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return static_cast<DWORD>(made);
  }
  DWORD result = WriteSetupMarker(paths.marker.Get());
  if (result != ERROR_SUCCESS) return result;
  // The staged folder becomes the installation: it is made with the
  // installation folder's rights (or refused, should another account have
  // taken its name meanwhile).
  result = MakeInstallFolder(paths.staged.Get(), InstallScope != 0);
  if (result != ERROR_SUCCESS) {
    (void)DeleteFileUnlocked(paths.marker.Get());
    return result;
  }
  // Only to keep it out of sight: a folder that cannot be hidden (a file
  // system without the attribute) is still setup's by its name and marker.
  (void)SetFileAttributesW(paths.staged.Get(), FILE_ATTRIBUTE_HIDDEN);
  return ERROR_SUCCESS;
}

void AbandonStaging(const SetupLeftoverPaths& paths) {
  DWORD result = DeleteFolderTree(paths.staged.Get());
  LogResult(L"deleting the staged folder", result);
  // Without the marker a staged folder that stayed would never be cleaned.
  if (result == ERROR_SUCCESS) (void)DeleteFileUnlocked(paths.marker.Get());
}

SwitchOutcome SwitchToStaged(const wchar_t* targetPath, const SetupLeftoverPaths& paths, DWORD* error) {
  *error = ERROR_SUCCESS;
  // NTFS journals renames and deletions, not file contents: without this a
  // power cut soon after the switch could leave the new files at their
  // sizes but full of zeros, and the earlier installation deleted.
  LogEvent(L"flushing the staged files to the disk: started");
  DWORD flushed = 0;
  *error = FlushStaged(paths, &flushed);
  wchar_t count[16];
  wsprintfW(count, L"%lu", static_cast<unsigned long>(flushed));
  LogEvent(L"staged files flushed: ", count);
  LogResult(L"flushing the staged files to the disk", *error);
  if (*error != ERROR_SUCCESS) {
    AbandonStaging(paths);
    return SwitchOutcome::kUnchanged;
  }
  // The new installation is a plain folder like the one it replaces.
  (void)SetFileAttributesW(paths.staged.Get(), FILE_ATTRIBUTE_NORMAL);
  bool hadTarget = Exists(targetPath);
  if (hadTarget) {
    LogEvent(L"renaming the earlier installation aside: started");
    // Opened without waiting on an oplock (RenameUnlocked): every user may
    // read an all-users installation; one under an oplock is in use.
    *error = RenameUnlocked(targetPath, paths.aside.Get());
    if (*error != ERROR_SUCCESS) {
      LogResult(L"renaming the earlier installation aside", *error);
      AbandonStaging(paths);
      return SwitchOutcome::kInUse;
    }
    LogResult(L"renaming the earlier installation aside", ERROR_SUCCESS);
  }
  LogEvent(L"renaming the staged folder into place: started");
  *error = RenameUnlocked(paths.staged.Get(), targetPath);
  if (*error != ERROR_SUCCESS) {
    LogResult(L"renaming the staged folder into place", *error);
    DWORD back = hadTarget ? RenameUnlocked(paths.aside.Get(), targetPath) : ERROR_SUCCESS;
    if (back != ERROR_SUCCESS) {
      LogResult(L"putting the earlier installation back", back);
      return SwitchOutcome::kBroken;
    }
    AbandonStaging(paths);
    return SwitchOutcome::kUnchanged;
  }
  LogResult(L"renaming the staged folder into place", ERROR_SUCCESS);
  if (hadTarget) {
    DWORD deleted = DeleteFolderTree(paths.aside.Get());
    LogResult(L"deleting the earlier installation", deleted);
    // The marker stays with a folder it vouches for: a later run deletes it.
    if (deleted != ERROR_SUCCESS) return SwitchOutcome::kSwitched;
  }
  (void)DeleteFileUnlocked(paths.marker.Get());  // a marker alone is settled by the next run
  return SwitchOutcome::kSwitched;
}
