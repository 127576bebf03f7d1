#include "installer/install_procedure.h"

#include <commctrl.h>
#include <shellapi.h>

#include "common/folder_path.h"
#include "common/registration_removal.h"
#include "common/text.h"
#include "installer/browser_registration.h"
#include "installer/copy_check.h"
#include "installer/emoji_font.h"
#include "installer/messages.h"
#include "installer/shortcuts.h"
#include "installer/target_folder.h"

int InstallScope = 1;
HWND g_hProgress = nullptr;

namespace {

constexpr FILEOP_FLAGS kNoUi = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;

void SetProgress(int position) {
  if (g_hProgress == nullptr) return;
  SendMessageW(g_hProgress, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  // The install runs inside the window's own command handling, so no paint
  // message is dispatched until it returns: paint the new position now.
  UpdateWindow(g_hProgress);
}

int Fail() {
  SetProgress(0);
  return 0;
}

int FailWithCode(HWND owner, DWORD code) {
  MessageText text;
  ComposeErrorCodeMessage(code, &text);
  MessageBoxW(owner, text.Get(), kErrorCaption, MB_ICONERROR);
  return Fail();
}

// Shows `before`, the folder, `after`. Only folders checked to be at most
// kMaxTargetLength characters long are named, so the text always fits.
int FailWithTargetMessage(HWND owner, const wchar_t* before, const wchar_t* path,
                          const wchar_t* after) {
  MessageText text;
  (void)(text.Assign(before) && text.Append(path) && text.Append(after));
  MessageBoxW(owner, text.Get(), kSetupCaption, MB_ICONERROR);
  return Fail();
}

int ShellFileOperation(UINT operation, const wchar_t* from, const wchar_t* to) {
  SHFILEOPSTRUCTW request = {};
  request.hwnd = nullptr;
  request.wFunc = operation;
  request.pFrom = from;
  request.pTo = to;
  request.fFlags = kNoUi;
  return SHFileOperationW(&request);
}

DWORD WindowsBuildNumber() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version)) return 0;
  return version.dwBuildNumber;
}

}  // namespace

RegistryRoots ChooseRegistryRoots(DWORD buildNumber, int installScope) {
  RegistryRoots roots;
  roots.scope = installScope != 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  roots.registration = buildNumber < 9200 ? HKEY_LOCAL_MACHINE : roots.scope;
  return roots;
}

bool ComposeSourcePattern(const wchar_t* currentDirectory, DWORD majorVersion,
                          ShellPathList* pattern) {
  PathBuffer text;
  if (!text.Assign(currentDirectory) || !text.Append(L"\\Quillvane")) return false;
  if (majorVersion >= 6 && !text.Append(L"\\*")) return false;
  return pattern->AssignList(text.Get());
}

void ComposeErrorCodeMessage(DWORD code, MessageText* text) {
  wchar_t digits[11];
  FormatDecimal(code, digits);
  (void)text->Assign(kErrorCodePrefix);  // both fit: the buffer holds 1024 characters
  (void)text->Append(digits);
}

int RunInstall(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
               int noRegistryWrites, int ungoogledMode, int classicTheme) {
  SetProgress(10);
  RegistryRoots roots = ChooseRegistryRoots(WindowsBuildNumber(), InstallScope);

  // Nothing is changed on a folder that cannot be named in full, or that
  // names a drive or a share as a whole ("C:\Program Files\.." included).
  TargetForm form = CheckTargetForm(targetPath);
  if (form == TargetForm::kUsable) {
    PathBuffer fullPath;
    DWORD length = GetFullPathNameW(targetPath, PathBuffer::kCapacity, fullPath.Data(), nullptr);
    fullPath.Sync();
    if (length == 0 || length >= PathBuffer::kCapacity ||
        CheckTargetForm(fullPath.Get()) != TargetForm::kUsable) {
      form = TargetForm::kNotFull;
    }
  }
  if (form == TargetForm::kTooLong) {
    MessageBoxW(owner, kTargetTooLongText, kSetupCaption, MB_ICONERROR);
    return Fail();
  }
  if (form == TargetForm::kNotFull) {
    return FailWithTargetMessage(owner, kTargetNotFullBefore, targetPath, kTargetNotFullAfter);
  }
  ShellPathList targetList;
  if (!targetList.AssignList(targetPath)) return FailWithCode(owner, ERROR_FILENAME_EXCED_RANGE);

  // The package is checked before anything is cleared: a broken package
  // must not cost the user the installation they have.
  PathBuffer currentDirectory;
  DWORD length = GetCurrentDirectoryW(PathBuffer::kCapacity, currentDirectory.Data());
  if (length == 0) return FailWithCode(owner, GetLastError());
  if (length >= PathBuffer::kCapacity) return FailWithCode(owner, ERROR_FILENAME_EXCED_RANGE);
  currentDirectory.Sync();

  ShellPathList sourcePattern;
  PathBuffer productFolder;
  PathBuffer productBrowser;
  if (!ComposeSourcePattern(currentDirectory.Get(), LOBYTE(LOWORD(GetVersion())), &sourcePattern) ||
      !ComposeFolderFile(currentDirectory.Get(), L"\\Quillvane", &productFolder) ||
      !ComposeFolderFile(productFolder.Get(), L"\\chrome.exe", &productBrowser)) {
    return FailWithCode(owner, ERROR_FILENAME_EXCED_RANGE);
  }
  DWORD browserAttributes = GetFileAttributesW(productBrowser.Get());
  if (browserAttributes == INVALID_FILE_ATTRIBUTES ||
      (browserAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FailWithCode(owner, ERROR_PATH_NOT_FOUND);
  }

  switch (InspectTarget(targetPath)) {
    case TargetContent::kMissing:
      break;
    case TargetContent::kForeign:
      return FailWithTargetMessage(owner, kTargetInUseBefore, targetPath, kTargetInUseAfter);
    case TargetContent::kClearable: {
      bool cleared = ShellFileOperation(FO_DELETE, targetList.Get(), nullptr) == 0;
      // The shell deletion normally takes the folder too; a folder that is
      // still there with something in it was not cleared.
      if (cleared && !RemoveDirectoryW(targetPath) && GetLastError() == ERROR_DIR_NOT_EMPTY) {
        cleared = false;
      }
      if (!cleared) {
        MessageBoxW(owner, kClearingFailedText, kSetupCaption, MB_OK);
        return Fail();
      }
      break;
    }
  }

  if (ShellFileOperation(FO_COPY, sourcePattern.Get(), targetList.Get()) != 0) {
    return FailWithCode(owner, GetLastError());
  }
  // The shell can report success for a copy that left files missing or
  // empty (a full disk, for one); only a checked copy counts.
  DWORD copyFault = CheckCopiedTree(productFolder.Get(), targetPath);
  if (copyFault != ERROR_SUCCESS) return FailWithCode(owner, copyFault);
  SetProgress(50);

  if (noRegistryWrites == 0) {
    RemoveBrowserRegistration();
    WriteBrowserRegistration(targetPath, roots.registration, roots.scope);
  }
  SetProgress(70);

  if (installEmoji != 0) InstallEmojiFont();
  SetProgress(85);

  if (createShortcuts != 0) CreateBrowserShortcuts(targetPath, ungoogledMode, classicTheme);
  SetProgress(100);
  return 1;
}
