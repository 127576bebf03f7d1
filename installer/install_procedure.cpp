#include "installer/install_procedure.h"

#include <shellapi.h>

#include "common/event_log.h"
#include "common/folder_path.h"
#include "common/registration_removal.h"
#include "common/text.h"
#include "installer/browser_registration.h"
#include "installer/clearing_checks.h"
#include "installer/copy_check.h"
#include "installer/copy_progress.h"
#include "installer/download_mark.h"
#include "installer/emoji_font.h"
#include "installer/messages.h"
#include "installer/shortcuts.h"
#include "installer/target_folder.h"

int InstallScope = 1;
HWND g_hProgress = nullptr;

namespace {

constexpr FILEOP_FLAGS kNoUi = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;

InstallFailure g_lastFailure = InstallFailure::kNone;

int Fail(InstallFailure failure = InstallFailure::kOther) {
  g_lastFailure = failure;
  ReportProgress(0);
  return 0;
}

int FailWithCode(HWND owner, DWORD code) {
  MessageText text;
  ComposeErrorCodeMessage(code, &text);
  ShowMessageBox(owner, text.Get(), kErrorCaption, MB_ICONERROR);
  return Fail(code == ERROR_DISK_FULL ? InstallFailure::kNoSpace : InstallFailure::kOther);
}

// Shows `before`, the folder, `after`. Only folders checked to be at most
// kMaxTargetLength characters long are named, so the text always fits.
int FailWithTargetMessage(HWND owner, const wchar_t* before, const wchar_t* path,
                          const wchar_t* after, InstallFailure failure) {
  MessageText text;
  (void)(text.Assign(before) && text.Append(path) && text.Append(after));
  ShowMessageBox(owner, text.Get(), kSetupCaption, MB_ICONERROR);
  return Fail(failure);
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

void LogStart(const wchar_t* stage) { LogEvent(stage, L": started"); }

DWORD WindowsBuildNumber() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version)) return 0;
  return version.dwBuildNumber;
}

}  // namespace

InstallFailure LastInstallFailure() { return g_lastFailure; }

void SetInstallFailure(InstallFailure failure) { g_lastFailure = failure; }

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

DWORD ChooseCopyFailureCode(int shellResult, DWORD copyCheckResult) {
  if (copyCheckResult == ERROR_DISK_FULL) return ERROR_DISK_FULL;
  DWORD shell = static_cast<DWORD>(shellResult);
  bool shellOwnCode = (shell >= 0x71 && shell <= 0xB7) || shell == 0x402 || shell == 0x10000;
  if (shell != ERROR_SUCCESS && !shellOwnCode && shell != ERROR_CANCELLED) return shell;
  if (copyCheckResult != ERROR_SUCCESS) return copyCheckResult;
  return ERROR_WRITE_FAULT;
}

void ComposeErrorCodeMessage(DWORD code, MessageText* text) {
  wchar_t digits[11];
  FormatDecimal(code, digits);
  (void)text->Assign(kErrorCodePrefix);  // both fit: the buffer holds 1024 characters
  (void)text->Append(digits);
}

int RunInstall(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
               int noRegistryWrites, int ungoogledMode, int classicTheme) {
  g_lastFailure = InstallFailure::kNone;
  ReportProgress(10);
  LogEvent(L"scope: ", InstallScope != 0 ? L"current user" : L"all users");
  LogEvent(L"target: ", targetPath);
  RegistryRoots roots = ChooseRegistryRoots(WindowsBuildNumber(), InstallScope);

  // Nothing is changed on a folder that cannot be named in full, or that
  // names a drive or a share as a whole ("C:\Program Files\.." included).
  LogStart(L"checking the folder's form");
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
    LogResult(L"checking the folder's form", ERROR_FILENAME_EXCED_RANGE);
    ShowMessageBox(owner, kTargetTooLongText, kSetupCaption, MB_ICONERROR);
    return Fail(InstallFailure::kNotInstallation);
  }
  if (form == TargetForm::kNotFull) {
    LogResult(L"checking the folder's form", ERROR_BAD_PATHNAME);
    return FailWithTargetMessage(owner, kTargetNotFullBefore, targetPath, kTargetNotFullAfter,
                                 InstallFailure::kNotInstallation);
  }
  ShellPathList targetList;
  if (!targetList.AssignList(targetPath)) return FailWithCode(owner, ERROR_FILENAME_EXCED_RANGE);
  LogResult(L"checking the folder's form", ERROR_SUCCESS);

  // The package is checked before anything is cleared: a broken package
  // must not cost the user the installation they have.
  LogStart(L"checking the package");
  PathBuffer currentDirectory;
  DWORD length = GetCurrentDirectoryW(PathBuffer::kCapacity, currentDirectory.Data());
  DWORD packageFault = ERROR_SUCCESS;
  if (length == 0) packageFault = GetLastError();
  if (length >= PathBuffer::kCapacity) packageFault = ERROR_FILENAME_EXCED_RANGE;
  if (packageFault != ERROR_SUCCESS) {
    LogResult(L"checking the package", packageFault);
    return FailWithCode(owner, packageFault);
  }
  currentDirectory.Sync();
  LogEvent(L"package: ", currentDirectory.Get());

  ShellPathList sourcePattern;
  PathBuffer productFolder;
  PathBuffer productBrowser;
  if (!ComposeSourcePattern(currentDirectory.Get(), LOBYTE(LOWORD(GetVersion())), &sourcePattern) ||
      !ComposeFolderFile(currentDirectory.Get(), L"\\Quillvane", &productFolder) ||
      !ComposeFolderFile(productFolder.Get(), L"\\chrome.exe", &productBrowser)) {
    LogResult(L"checking the package", ERROR_FILENAME_EXCED_RANGE);
    return FailWithCode(owner, ERROR_FILENAME_EXCED_RANGE);
  }
  DWORD browserAttributes = GetFileAttributesW(productBrowser.Get());
  if (browserAttributes == INVALID_FILE_ATTRIBUTES ||
      (browserAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    LogResult(L"checking the package", ERROR_PATH_NOT_FOUND);
    return FailWithCode(owner, ERROR_PATH_NOT_FOUND);
  }
  LogResult(L"checking the package", ERROR_SUCCESS);

  // Without administrator rights Program Files cannot be written; the shell
  // copy would fail only after the earlier installation was cleared, and
  // would not say why.
  LogStart(L"checking that the folder can be written");
  PathBuffer probedFolder;
  DWORD writeFault = ProbeWriteAccess(targetPath, &probedFolder);
  LogResult(L"checking that the folder can be written", writeFault);
  if (IsWriteRefusal(writeFault)) {
    return FailWithTargetMessage(owner, kTargetNotWritableBefore, probedFolder.Get(),
                                 kTargetNotWritableAfter, InstallFailure::kNotWritable);
  }
  if (writeFault != ERROR_SUCCESS) return FailWithCode(owner, writeFault);

  // Whose folder it is comes first: a folder setup will not clear is
  // refused as such, whatever in it is open.
  LogStart(L"looking at the target");
  TargetContent content = InspectTarget(targetPath, productFolder.Get());
  if (content == TargetContent::kForeign) {
    LogResult(L"looking at the target", ERROR_DIR_NOT_EMPTY);
    return FailWithTargetMessage(owner, kTargetInUseBefore, targetPath, kTargetInUseAfter,
                                 InstallFailure::kNotInstallation);
  }
  LogEvent(L"looking at the target: ",
           content == TargetContent::kMissing ? L"nothing there" : L"an earlier installation, to clear");

  // A running browser holds its files open; the shell deletion would take
  // the files it can and stop at the first it cannot, leaving neither the
  // earlier installation nor one setup will repair.
  if (content == TargetContent::kClearable) {
    LogStart(L"checking for files in use");
    PathBuffer blocked;
    DWORD inUse = FindEntryInUse(targetPath, &blocked);
    LogResult(L"checking for files in use", inUse);
    if (inUse != ERROR_SUCCESS) {
      LogEvent(L"in use: ", blocked.Get());
      ShowMessageBox(owner, kClearingFailedText, kSetupCaption, MB_OK);
      return Fail(InstallFailure::kInUse);
    }
  }

  LogStart(L"checking free space");
  DWORD room = CheckRoomForProduct(targetPath, productFolder.Get());
  LogResult(L"checking free space", room);
  if (room != ERROR_SUCCESS) return FailWithCode(owner, room);

  if (content == TargetContent::kClearable) {
    LogStart(L"clearing the target");
    int deleted = ShellFileOperation(FO_DELETE, targetList.Get(), nullptr);
    DWORD clearFault = static_cast<DWORD>(deleted);
    // The shell deletion normally takes the folder too; a folder that is
    // still there with something in it was not cleared.
    if (deleted == 0 && !RemoveDirectoryW(targetPath) && GetLastError() == ERROR_DIR_NOT_EMPTY) {
      clearFault = ERROR_DIR_NOT_EMPTY;
    }
    LogResult(L"clearing the target", clearFault);
    if (clearFault != ERROR_SUCCESS) {
      ShowMessageBox(owner, kClearingFailedText, kSetupCaption, MB_OK);
      return Fail(InstallFailure::kInUse);
    }
  }

  LogStart(L"copying the files");
  ULONGLONG packageBytes = 0;
  (void)MeasureTree(productFolder.Get(), 1, &packageBytes);  // unmeasured, the bar only moves less
  BeginCopyProgress(targetPath, packageBytes);
  int copied = ShellFileOperation(FO_COPY, sourcePattern.Get(), targetList.Get());
  EndCopyProgress();
  LogResult(L"copying the files", static_cast<DWORD>(copied));
  // The shell can report success for a copy that left files missing or
  // empty (a full disk, for one); only a checked copy counts.
  LogStart(L"checking the copy");
  DWORD copyFault = CheckCopiedTree(productFolder.Get(), targetPath);
  LogResult(L"checking the copy", copyFault);
  // The shell function does not set the last error; its result, where it is
  // one, and the copy check are what can say why.
  if (copied != 0) return FailWithCode(owner, ChooseCopyFailureCode(copied, copyFault));
  if (copyFault != ERROR_SUCCESS) return FailWithCode(owner, copyFault);
  ReportProgress(50);

  // The package's files may carry the mark of a download; the installed
  // program must start without a security warning.
  LogStart(L"removing download marks");
  LogResult(L"removing download marks", RemoveDownloadMarks(targetPath));

  if (noRegistryWrites == 0) {
    LogStart(L"registering the browser");
    RemoveBrowserRegistration();
    WriteBrowserRegistration(targetPath, roots.registration, roots.scope);
    LogEvent(L"registering the browser: finished");
  }
  ReportProgress(70);

  if (installEmoji != 0) {
    LogStart(L"installing the emoji font");
    InstallEmojiFont();
    LogEvent(L"installing the emoji font: finished");
  }
  ReportProgress(85);

  if (createShortcuts != 0) {
    LogStart(L"creating the shortcuts");
    CreateBrowserShortcuts(targetPath, ungoogledMode, classicTheme);
    LogEvent(L"creating the shortcuts: finished");
  }
  ReportProgress(100);
  return 1;
}
