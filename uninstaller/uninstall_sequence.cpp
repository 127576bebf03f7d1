#include "uninstaller/uninstall_sequence.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/installed_browser.h"
#include "common/registration_removal.h"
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

int Ask(const wchar_t* question) { return MessageBoxW(nullptr, question, kSequenceCaption, MB_YESNO); }

// Deletes a folder with everything in it, for good (no recycle bin).
void DeleteTree(const wchar_t* folder) {
  ShellPathList list;
  if (!list.AssignList(folder)) return;
  SHFILEOPSTRUCTW request = {};
  request.wFunc = FO_DELETE;
  request.pFrom = list.Get();
  request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
  (void)SHFileOperationW(&request);  // whatever is left is looked at by the caller
}

// "User Data" below LOCALAPPDATA and the browser's keys. Without the
// variable, or with a path that does not fit, the folder is left alone.
void DeleteUserData() {
  PathBuffer userData;
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", userData.Data(), PathBuffer::kCapacity);
  userData.Sync();
  if (length > 0 && length < PathBuffer::kCapacity && userData.Append(L"\\Quillvane\\User Data")) {
    DeleteTree(userData.Get());
    (void)RemoveDirectoryW(userData.Get());  // in case the shell left it empty
  }
  for (const wchar_t* key : kUserDataKeys) {
    (void)RegDeleteKeyW(HKEY_CURRENT_USER, key);  // a key with other subkeys stays
  }
}

void DeleteShortcut(int folderId) {
  PathBuffer link;
  if (!ComposeShellFolderFile(folderId, L"\\Quillvane.lnk", &link)) return;
  (void)DeleteFileW(link.Get());  // a missing link is fine
}

}  // namespace

int RunUninstallSequence() {
  UniqueHeapBuffer found(FindInstalledBrowser());
  if (!found) {
    MessageBoxW(nullptr, kNotFoundText, kSequenceCaption, MB_OK);
    return 1;
  }
  if (Ask(kConfirmText) != IDYES) return 1;
  if (Ask(kKeepDataText) == IDNO) DeleteUserData();

  const wchar_t* productFolder = InstalledFolderOf(static_cast<const wchar_t*>(found.get()));
  // A folder that is not an installation's is treated as already gone.
  if (IsRemovableProductFolder(productFolder)) {
    DeleteTree(productFolder);
    if (GetFileAttributesW(productFolder) != INVALID_FILE_ATTRIBUTES && !RemoveDirectoryW(productFolder)) {
      MessageBoxW(nullptr, kFolderRemainsText, kSequenceCaption, MB_ICONERROR);
      return 0;
    }
  }

  RemoveBrowserRegistration();
  DeleteShortcut(CSIDL_DESKTOPDIRECTORY);
  DeleteShortcut(CSIDL_PROGRAMS);
  if (AllUsersInstallFound == 1) {
    DeleteShortcut(CSIDL_COMMON_DESKTOPDIRECTORY);
    DeleteShortcut(CSIDL_COMMON_PROGRAMS);
  }
  MessageBoxW(nullptr, kUninstalledText, kSequenceCaption, MB_OK);
  return 1;
}
