#include "uninstaller/uninstall_sequence.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include "common/event_log.h"
#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/installed_browser.h"
#include "common/registration_removal.h"
#include "common/running_browser_check.h"
#include "common/setup_leftovers.h"
#include "common/setup_lock.h"
#include "common/unique_resource.h"
#include "uninstaller/messages.h"
#include "uninstaller/product_folder.h"

const wchar_t* const kUserDataKeys[9] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\Quillvane",
    L"Software\\Quillvane\\PreferenceMACs\\Default\\extensions.settings",
    L"Software\\Quillvane\\PreferenceMACs\\Default",
    L"Software\\Quillvane\\PreferenceMACs\\System Profile",
    L"Software\\Quillvane\\PreferenceMACs",
    L"Software\\Quillvane\\BLBeacon",
    L"Software\\Quillvane\\StabilityMetrics",
    L"Software\\Quillvane\\ThirdParty",
    L"Software\\Quillvane",
};

namespace {

using ShellPathList = FixedString<MAX_PATH + 2>;

constexpr wchar_t kUserDataSuffix[] = L"\\Quillvane\\User Data";

int Ask(const wchar_t* question) { return ShowMessageBox(nullptr, question, kSequenceCaption, MB_YESNO); }

// Deletes a folder with everything in it, for good (no recycle bin).
// Returns the shell's result; what is left is looked at by the caller.
int DeleteTree(const wchar_t* folder) {
  ShellPathList list;
  if (!list.AssignList(folder)) return ERROR_FILENAME_EXCED_RANGE;
  SHFILEOPSTRUCTW request = {};
  request.wFunc = FO_DELETE;
  request.pFrom = list.Get();
  request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
  return SHFileOperationW(&request);
}

// The user data folder and the browser's keys. Without a folder path that
// could be composed in full, the folder is left alone.
void DeleteUserData() {
  const wchar_t* kStage = L"deleting the user data";
  LogEvent(kStage);
  PathBuffer userData;
  if (ComposeUserDataPath(&userData)) {
    LogEvent(L"user data folder: ", userData.Get());
    int shellResult = DeleteTree(userData.Get());
    (void)RemoveDirectoryW(userData.Get());  // in case the shell left it empty
    LogResult(L"deleting the user data folder",
              GetFileAttributesW(userData.Get()) == INVALID_FILE_ATTRIBUTES
                  ? ERROR_SUCCESS
                  : static_cast<DWORD>(shellResult != 0 ? shellResult : ERROR_DIR_NOT_EMPTY));
  } else {
    LogResult(L"finding the user data folder", ERROR_ENVVAR_NOT_FOUND);
  }
  for (const wchar_t* key : kUserDataKeys) {
    (void)RegDeleteKeyW(HKEY_CURRENT_USER, key);  // a key with other subkeys stays
  }
  LogResult(kStage, ERROR_SUCCESS);
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

bool IsMarker(const wchar_t* name) {
  return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, name, -1, L"chrome.exe", -1) == CSTR_EQUAL ||
         CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, name, -1, L"uninstall.exe", -1) == CSTR_EQUAL;
}

// Deletes `path` (a file or a folder with its content); the error when
// anything of it is left.
DWORD DeleteEntry(const wchar_t* path) {
  int shellResult = DeleteTree(path);
  if (!Exists(path)) return ERROR_SUCCESS;
  return shellResult != 0 ? static_cast<DWORD>(shellResult) : ERROR_ACCESS_DENIED;
}

// Where "uninstall.exe" of the product folder waits while chrome.exe goes:
// in the temporary folder, on the same volume as a rule, where a rename
// works even while the first run of a silent uninstall still runs from it.
bool ComposeAsidePath(PathBuffer* aside) {
  DWORD length = GetTempPathW(PathBuffer::kCapacity, aside->Data());
  if (length == 0 || length >= PathBuffer::kCapacity) return false;
  aside->Sync();
  return aside->Append(L"uninstall.old");
}

// Puts this program's own file at `uninstaller`: the copy is the same
// program as the uninstall.exe it was made from.
void RestoreUninstaller(const wchar_t* uninstaller) {
  PathBuffer ownPath;
  DWORD length = GetModuleFileNameW(nullptr, ownPath.Data(), PathBuffer::kCapacity);
  if (length == 0 || length >= PathBuffer::kCapacity) return;
  ownPath.Sync();
  if (!CopyFileW(ownPath.Get(), uninstaller, TRUE)) LogResult(L"putting uninstall.exe back", GetLastError());
}

// Deletes the installed folder so that, should anything in it be held, the
// two files that mark it as an installation stay for the next run: the rest
// first, one entry at a time, stopping at the first that stays; then
// uninstall.exe is renamed aside or deleted (and put back should chrome.exe
// stay), chrome.exe goes, the renamed uninstall.exe is deleted (it stays in the
// temporary folder while a waiting first run still runs from it), and last
// the folder itself.
DWORD DeleteProductFolder(const wchar_t* folder) {
  PathBuffer pattern;
  if (!ComposeFolderFile(folder, L"\\*", &pattern)) return ERROR_FILENAME_EXCED_RANGE;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle listing(FindFirstFileW(pattern.Get(), &entry));
  if (!listing) return GetLastError();
  PathBuffer path;
  do {
    if (IsDotEntry(entry.cFileName) || IsMarker(entry.cFileName)) continue;
    if (!ComposeFolderFile(folder, L"\\", &path) || !path.Append(entry.cFileName)) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    DWORD result = DeleteEntry(path.Get());
    if (result != ERROR_SUCCESS) return result;
  } while (FindNextFileW(listing.get(), &entry));
  listing.reset();

  PathBuffer uninstaller;
  PathBuffer aside;
  if (!ComposeFolderFile(folder, L"\\uninstall.exe", &uninstaller) ||
      !ComposeFolderFile(folder, L"\\chrome.exe", &path)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  bool movedAside = ComposeAsidePath(&aside) &&
                    MoveFileExW(uninstaller.Get(), aside.Get(), MOVEFILE_REPLACE_EXISTING);
  // Across volumes the rename fails: uninstall.exe must then go in place
  // before chrome.exe does. When it cannot (a waiting first run runs from
  // it), both stay, and the folder is still an installation to a rerun.
  bool deletedInPlace = false;
  if (!movedAside && Exists(uninstaller.Get())) {
    if (!DeleteFileW(uninstaller.Get())) return GetLastError();
    deletedInPlace = true;
  }
  DWORD result = DeleteEntry(path.Get());
  if (result != ERROR_SUCCESS) {
    // Best effort, for the rerun: uninstall.exe back where it was, or this
    // copy of it in its place.
    if (movedAside) (void)MoveFileExW(aside.Get(), uninstaller.Get(), 0);
    if (deletedInPlace) RestoreUninstaller(uninstaller.Get());
    return result;
  }
  if (movedAside && !DeleteFileW(aside.Get())) LogEvent(L"the running uninstall.exe stays as ", aside.Get());
  if (RemoveDirectoryW(folder) || !Exists(folder)) return ERROR_SUCCESS;
  return GetLastError();
}

constexpr RunningBrowserTexts kRunningBrowserTexts = {kSequenceCaption, kUninstallBrowserRunningText,
                                                      kUninstallBrowserDidNotCloseText};

// Quillvane must not run from the folder while anything of it, its profile
// included, is deleted: asked to close (interactive), closed with
// --close_browser (silent), or nothing is removed. The first run of a
// silent uninstall waits in the folder's uninstall.exe and is no browser.
// True when the uninstall may go on; otherwise `code` is the run's exit code.
bool CloseBrowserFirst(const wchar_t* productFolder, const UninstallOptions& options, int* code) {
  switch (ClearRunningBrowser(nullptr, productFolder, kRunningBrowserTexts, !options.silent, options.closeBrowser,
                              L"uninstall.exe")) {
    case RunningBrowser::kNone:
    case RunningBrowser::kClosed:
      return true;
    case RunningBrowser::kDeclined:  // as after "No"
      *code = 1;
      return false;
    case RunningBrowser::kRunning:
      *code = options.silent ? kSilentBrowserRunning : 1;
      return false;
  }
  return false;
}

void DeleteShortcut(int folderId) {
  PathBuffer link;
  if (!ComposeShellFolderFile(folderId, L"\\Quillvane.lnk", &link)) return;
  (void)DeleteFileW(link.Get());  // a missing link is fine
}

}  // namespace

bool ComposeUserDataPath(PathBuffer* path) {
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", path->Data(), PathBuffer::kCapacity);
  if (length > 0 && length < PathBuffer::kCapacity) {
    path->Sync();
    if (path->Append(kUserDataSuffix)) return true;
    path->Clear();
    return false;
  }
  path->Clear();
  // Windows XP sets no LOCALAPPDATA; the shell knows the same folder there
  // ("Local Settings\Application Data"). A variable too long for the buffer
  // is not replaced by another folder.
  if (length != 0) return false;
  return ComposeShellFolderFile(CSIDL_LOCAL_APPDATA, kUserDataSuffix, path);
}

int RunUninstallSequence(const UninstallOptions& options) {
  const bool silent = options.silent;
  // Taken here, in the run that does the work: the first run only relocates,
  // and a silent first run waits for this one while it works.
  SetupLock lock;
  if (!TakeSetupLockForRun(&lock)) {
    (void)ShowMessageBox(nullptr, kAlreadyRunningText, kSequenceCaption, MB_ICONERROR);
    return silent ? kSilentAlreadyRunning : 0;
  }

  LogEvent(L"finding the installation");
  UniqueHeapBuffer found(FindInstalledBrowser());
  if (!found) {
    LogEvent(L"finding the installation: none found");
    (void)ShowMessageBox(nullptr, kNotFoundText, kSequenceCaption, MB_OK);  // OK is the only answer
    return silent ? kSilentNotFound : 1;
  }
  const wchar_t* productFolder = InstalledFolderOf(static_cast<const wchar_t*>(found.get()));
  LogEvent(L"finding the installation: registered in \"", productFolder, L"\"");

  // Nothing is deleted before it is certain that the registration can go
  // too: a folder removed without it leaves an entry pointing at nothing.
  const wchar_t* kRightsStage = L"checking the rights to remove the registration";
  LONG rights = CheckRegistrationRemovable();
  LogResult(kRightsStage, static_cast<DWORD>(rights));
  if (rights != ERROR_SUCCESS) {
    (void)ShowMessageBox(nullptr, kNeedsRightsText, kSequenceCaption, MB_ICONERROR);
    return silent ? kSilentNeedsRights : 0;
  }

  const wchar_t* reason = L"";
  ProductFolderState folderState = ExamineProductFolder(productFolder, &reason);
  if (folderState == ProductFolderState::kRefused) {
    LogEvent(L"checking the installed folder: refused, ", reason);
    (void)ShowMessageBox(nullptr, kFolderRemainsText, kSequenceCaption, MB_ICONERROR);
    return silent ? kSilentFolderRemains : 0;
  }
  LogEvent(L"checking the installed folder: ",
           folderState == ProductFolderState::kGone ? L"it no longer exists" : L"an installation");

  bool deleteData = options.deleteUserData;
  if (!silent) {
    if (Ask(kConfirmText) != IDYES) {
      LogEvent(L"the user chose not to uninstall");
      return 1;
    }
    deleteData = Ask(kKeepDataText) == IDNO;
  }
  LogEvent(deleteData ? L"the user data will be deleted" : L"the user data will be kept");
  int runningCode = 0;
  if (!CloseBrowserFirst(productFolder, options, &runningCode)) return runningCode;
  if (deleteData) DeleteUserData();

  if (folderState == ProductFolderState::kInstallation) {
    const wchar_t* kFolderStage = L"deleting the installed folder";
    LogEvent(kFolderStage);
    DWORD result = DeleteProductFolder(productFolder);
    if (result != ERROR_SUCCESS) {
      LogResult(kFolderStage, result);
      (void)ShowMessageBox(nullptr, kFolderRemainsText, kSequenceCaption, MB_ICONERROR);
      return silent ? kSilentFolderRemains : 0;
    }
    LogResult(kFolderStage, ERROR_SUCCESS);
  }
  // A setup cut off while replacing the folder may have left a staged copy
  // or the earlier installation beside it; they are the browser's too.
  if (IsFullFolderPath(productFolder)) {
    DWORD leftovers = SettleSetupLeftovers(productFolder, false);
    if (leftovers != ERROR_SUCCESS) LogResult(L"deleting setup's leftovers beside the folder", leftovers);
  }

  LogEvent(L"removing the registration");
  RemoveBrowserRegistration();
  LogEvent(L"removing the registration: done, ",
           AllUsersInstallFound == 1 ? L"installed for all users" : L"installed for the current user");
  LogEvent(L"deleting the shortcuts");
  DeleteShortcut(CSIDL_DESKTOPDIRECTORY);
  DeleteShortcut(CSIDL_PROGRAMS);
  if (AllUsersInstallFound == 1) {
    DeleteShortcut(CSIDL_COMMON_DESKTOPDIRECTORY);
    DeleteShortcut(CSIDL_COMMON_PROGRAMS);
  }
  LogResult(L"deleting the shortcuts", ERROR_SUCCESS);
  (void)ShowMessageBox(nullptr, kUninstalledText, kSequenceCaption, MB_OK);  // OK is the only answer
  return silent ? kSilentUninstalled : 1;
}
