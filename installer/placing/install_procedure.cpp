#include "installer/placing/install_procedure.h"

#include <shlobj.h>

#include "common/call_watch.h"
#include "common/event_log.h"
#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/folder_processes.h"
#include "common/registration_removal.h"
#include "common/setup_leftovers.h"
#include "common/setup_lock.h"
#include "common/text.h"
#include "common/texts.h"
#include "installer/package/download_mark.h"
#include "installer/package/file_version.h"
#include "installer/package/package_source.h"
#include "installer/package/product_package.h"
#include "installer/placing/clearing_checks.h"
#include "installer/placing/copy_check.h"
#include "installer/placing/copy_progress.h"
#include "installer/placing/folder_rights.h"
#include "installer/placing/folder_switch.h"
#include "installer/placing/target_folder.h"
#include "installer/registration/browser_registration.h"
#include "installer/registration/emoji_font.h"
#include "installer/registration/shortcuts.h"
#include "installer/window/running_browser.h"

namespace {

int Fail(InstallFailure failure = InstallFailure::kOther) {
  SetInstallFailure(failure);
  ReportProgress(0);
  return 0;
}

int FailWithCode(HWND owner, DWORD code) {
  ShowErrorCodeMessage(owner, code);
  return Fail(code == ERROR_DISK_FULL ? InstallFailure::kNoSpace : InstallFailure::kOther);
}

// Shows `text` with the folder for {1}. Only folders checked to be at most
// kMaxTargetLength characters long are named, so the text always fits.
int FailWithTargetMessage(HWND owner, TextId text, const wchar_t* path, InstallFailure failure) {
  ShowTextBox(owner, text, TextId::kCommonCaption, MB_ICONERROR, path);
  return Fail(failure);
}

void LogStart(const wchar_t* stage) { LogEvent(stage, L": started"); }

DWORD WindowsBuildNumber() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version)) return 0;
  return version.dwBuildNumber;
}

// The package the stages ask: the one-file setup's own, else the folder
// package in the current directory.
struct Package {
  ProductPackage* source = nullptr;
  FolderPackage folder;          // the source when there is no setup file
};

int FailDamaged(HWND owner) {
  ShowTextBox(owner, TextId::kSetupDamaged, TextId::kCommonCaption, MB_ICONERROR);
  return Fail(InstallFailure::kDamaged);
}

// Nothing is changed on a folder that cannot be named in full, or that
// names a drive or a share as a whole ("C:\Program Files\.." included).
int CheckTargetFormStage(HWND owner, const wchar_t* targetPath) {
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
    ShowTextBox(owner, TextId::kSetupTargetTooLong, TextId::kCommonCaption, MB_ICONERROR);
    return Fail(InstallFailure::kNotInstallation);
  }
  if (form == TargetForm::kNotFull) {
    LogResult(L"checking the folder's form", ERROR_BAD_PATHNAME);
    return FailWithTargetMessage(owner, TextId::kSetupTargetNotFull, targetPath,
                                 InstallFailure::kNotInstallation);
  }
  ShellPathList targetList;
  if (!targetList.AssignList(targetPath)) return FailWithCode(owner, ERROR_FILENAME_EXCED_RANGE);
  LogResult(L"checking the folder's form", ERROR_SUCCESS);
  return 1;
}

// An elevated or system-account run outside the Program Files folders: a
// folder above the target that ordinary users may rename, delete or change
// the rights of lets them put a folder of their own in the installation's
// place once setup has ended, whose programs administrators then start.
// Folders setup makes get protected rights; those already there are
// judged here, before anything changes.
int CheckParentFoldersStage(HWND owner, const wchar_t* targetPath) {
  const wchar_t* kStage = L"checking the folders above the target";
  if (!RunsElevatedOrAsSystem()) return 1;
  // Judged as the system resolves it: "C:\\Program Files\\..\\Apps" is no
  // folder of Program Files. The form stage has checked that it fits.
  PathBuffer fullPath;
  DWORD length = GetFullPathNameW(targetPath, PathBuffer::kCapacity, fullPath.Data(), nullptr);
  if (length == 0 || length >= PathBuffer::kCapacity) return FailWithCode(owner, ERROR_BAD_PATHNAME);
  fullPath.Sync();
  if (IsInProgramFiles(fullPath.Get())) return 1;
  LogStart(kStage);
  PathBuffer unsafe;
  ParentFault fault = ParentFault::kNone;
  DWORD checked = CheckParentFolders(fullPath.Get(), &unsafe, &fault);
  if (checked == ERROR_INVALID_OWNER) {
    LogEvent(L"checking the folders above the target: refused, ", unsafe.Get(), L": ", ParentFaultText(fault));
    LogResult(kStage, checked);
    ShowTextBox(owner, TextId::kSetupParentNotProtected, TextId::kCommonCaption, MB_ICONERROR, targetPath,
                unsafe.Get());
    return Fail(InstallFailure::kUnsafeParent);
  }
  LogResult(kStage, checked);
  if (checked != ERROR_SUCCESS) return FailWithCode(owner, checked);
  return 1;
}

// The package is checked before anything is cleared: a broken package
// must not cost the user the installation they have.
int CheckPackageStage(HWND owner, Package* package) {
  LogStart(L"checking the package");
  package->source = PackageFromSource();
  DWORD packageFault = ERROR_SUCCESS;
  if (package->source == nullptr) {
    PathBuffer directory;
    DWORD length = GetCurrentDirectoryW(PathBuffer::kCapacity, directory.Data());
    if (length == 0) packageFault = GetLastError();
    if (length >= PathBuffer::kCapacity) packageFault = ERROR_FILENAME_EXCED_RANGE;
    if (packageFault == ERROR_SUCCESS) {
      directory.Sync();
      LogEvent(L"package: ", directory.Get());
      packageFault = package->folder.Open(directory.Get());
    }
    package->source = &package->folder;
  }
  if (packageFault == ERROR_SUCCESS) {
    const PackageList& entries = package->source->Entries();
    long browser = entries.Find(L"chrome.exe", 10);
    if (browser < 0 || entries.At(static_cast<DWORD>(browser)).folder) packageFault = ERROR_PATH_NOT_FOUND;
  }
  LogResult(L"checking the package", packageFault);
  if (packageFault != ERROR_SUCCESS) return FailWithCode(owner, packageFault);
  return 1;
}

// Without administrator rights Program Files cannot be written; the shell
// copy would fail only after the earlier installation was cleared, and
// would not say why.
int CheckWriteAccessStage(HWND owner, const wchar_t* targetPath) {
  LogStart(L"checking that the folder can be written");
  PathBuffer probedFolder;
  DWORD writeFault = ProbeWriteAccess(targetPath, &probedFolder);
  LogResult(L"checking that the folder can be written", writeFault);
  if (IsWriteRefusal(writeFault)) {
    return FailWithTargetMessage(owner, TextId::kSetupTargetNotWritable, probedFolder.Get(),
                                 InstallFailure::kNotWritable);
  }
  if (writeFault != ERROR_SUCCESS) return FailWithCode(owner, writeFault);
  return 1;
}

// Logs the file version `read` gave after `label`, or the failure as
// `failure`. `read` again, with `text` set when it is ERROR_SUCCESS.
DWORD LogVersion(DWORD read, const wchar_t* label, const wchar_t* failure, const ULONGLONG* version,
                 VersionText* text) {
  if (read != ERROR_SUCCESS) {
    LogResult(failure, read);
    return read;
  }
  FormatFileVersion(*version, text);
  LogEvent(label, text->Get());
  return ERROR_SUCCESS;
}

// An older package over a newer installation: a profile the newer version
// wrote may not open in the older one. The same version installs as a
// repair; a chrome.exe without a version resource is not compared.
int CheckVersionsStage(HWND owner, const wchar_t* targetPath, const Package& package) {
  PathBuffer installedBrowser;
  // Checked to fit by the form stage.
  if (!ComposeFolderFile(targetPath, L"\\chrome.exe", &installedBrowser)) return 1;
  ULONGLONG packageVersion = 0;
  VersionText packageText;
  DWORD packageRead = LogVersion(package.source->ReadBrowserVersion(&packageVersion), L"package version: ",
                                 L"reading the package's version", &packageVersion, &packageText);
  if (GetFileAttributesW(installedBrowser.Get()) == INVALID_FILE_ATTRIBUTES) {
    LogEvent(L"installed version: none");
    return 1;
  }
  ULONGLONG installedVersion = 0;
  VersionText installedText;
  DWORD installedRead = LogVersion(ReadFileVersion(installedBrowser.Get(), &installedVersion), L"installed version: ",
                                   L"reading the installed version", &installedVersion, &installedText);
  if (packageRead != ERROR_SUCCESS || installedRead != ERROR_SUCCESS) {
    LogEvent(L"comparing the versions: not done, a chrome.exe without a version");
    return 1;
  }
  if (installedVersion == packageVersion) LogEvent(L"comparing the versions: the same, installing as a repair");
  if (installedVersion <= packageVersion) return 1;
  LogEvent(L"comparing the versions: the installed one is newer");
  bool asking = owner != nullptr;
  // At most 245 characters of folder and 2 x 23 of versions: it fits.
  if (asking) {
    if (ShowTextBox(owner, TextId::kSetupDowngradeQuestion, TextId::kCommonCaption, MB_YESNO | MB_DEFBUTTON2,
                    installedText.Get(), targetPath, packageText.Get()) != IDYES) {
      LogEvent(L"installing the older version: declined, nothing was changed");
      return Fail(InstallFailure::kDeclined);
    }
    LogEvent(L"installing the older version: the person agreed");
    return 1;
  }
  if (g_updateOptions.allowDowngrade != 0) {
    LogEvent(L"installing the older version: --allow_downgrade");
    return 1;
  }
  ShowTextBox(nullptr, TextId::kSetupDowngradeRefused, TextId::kCommonCaption, MB_ICONERROR, installedText.Get(),
              targetPath, packageText.Get());
  return Fail(InstallFailure::kDowngrade);
}

// A running browser holds its files: the window offers to close it, an
// unattended run closes it only when told to. `*closed` tells whether setup
// closed it (the window's run starts it again afterwards).
int CheckRunningBrowserStage(HWND owner, const wchar_t* targetPath, bool* closed) {
  RunningBrowser running =
      ClearRunningBrowser(owner, targetPath, owner != nullptr, g_updateOptions.closeBrowser != 0);
  *closed = running == RunningBrowser::kClosed;
  switch (running) {
    case RunningBrowser::kNone:
    case RunningBrowser::kClosed:
      return 1;
    case RunningBrowser::kDeclined:
      return Fail(InstallFailure::kDeclined);
    case RunningBrowser::kRunning:
      break;
  }
  ShowTextBox(owner, TextId::kSetupClearingFailed, TextId::kCommonCaption, MB_OK);
  return Fail(InstallFailure::kInUse);
}

// Right before the earlier installation is switched or cleared: a browser
// may have been started since the checks, or a console may have made the
// folder its current directory. ERROR_SUCCESS when nothing holds it, each
// finding logged; with `filesToo` the files and folders are opened as
// FindEntryInUse does, else only the running processes are looked for.
DWORD RecheckInUse(const wchar_t* targetPath, bool filesToo) {
  LogStart(L"checking again that nothing runs from the target");
  FolderProcesses running;
  (void)FindFolderProcesses(targetPath, true, &running);  // nothing seen: the rename or the clearing still refuses
  DWORD inUse = running.count != 0 ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
  if (inUse == ERROR_SUCCESS && filesToo) {
    PathBuffer blocked;
    inUse = FindEntryInUse(targetPath, &blocked);
    if (inUse != ERROR_SUCCESS) LogEvent(L"in use: ", blocked.Get());
  }
  LogResult(L"checking again that nothing runs from the target", inUse);
  return inUse;
}

// The earlier installation stays aside as the only complete browser: the
// person learns where it is and what stands in its way.
int ReportAsideKept(HWND owner, const wchar_t* targetPath) {
  SetupLeftoverPaths paths;
  if (ComposeLeftoverPaths(targetPath, &paths)) {
    ShowTextBox(owner, TextId::kSetupAsideKept, TextId::kCommonCaption, MB_ICONERROR, paths.aside.Get(),
                targetPath);
  }
  return Fail(InstallFailure::kInUse);
}

// Whose folder it is comes first: a folder setup will not clear is refused
// as such, whatever in it is open. Then a running browser, which holds its
// files open: neither a deletion nor a rename of the folder would go
// through, and a deletion would stop half-way.
int CheckTargetContentStage(HWND owner, const wchar_t* targetPath, const Package& package,
                            TargetContent* content) {
  LogStart(L"looking at the target");
  *content = InspectTarget(targetPath, package.source->Entries());
  if (*content == TargetContent::kForeign) {
    LogResult(L"looking at the target", ERROR_DIR_NOT_EMPTY);
    return FailWithTargetMessage(owner, TextId::kSetupTargetInUse, targetPath,
                                 InstallFailure::kNotInstallation);
  }
  LogEvent(L"looking at the target: ",
           *content == TargetContent::kMissing ? L"nothing there" : L"an earlier installation, to replace");
  if (*content != TargetContent::kClearable) return 1;
  LogStart(L"checking for files in use");
  PathBuffer blocked;
  DWORD inUse = FindEntryInUse(targetPath, &blocked);
  LogResult(L"checking for files in use", inUse);
  if (inUse == ERROR_SUCCESS) return 1;
  LogEvent(L"in use: ", blocked.Get());
  ShowTextBox(owner, TextId::kSetupClearingFailed, TextId::kCommonCaption, MB_OK);
  return Fail(InstallFailure::kInUse);
}

int CheckRoomStage(HWND owner, const wchar_t* targetPath, const Package& package, bool* roomBeside) {
  LogStart(L"checking free space");
  DWORD room = CheckRoomForProduct(targetPath, package.source->Entries(), roomBeside);
  LogResult(L"checking free space", room);
  if (room != ERROR_SUCCESS) return FailWithCode(owner, room);
  return 1;
}

// Writes the package's product folder into `folder` (copied, or decoded
// from the setup file) and checks the copy: the shell can report success
// for a copy that left files missing or empty (a full disk, for one); only
// a checked copy counts. ERROR_SUCCESS, or the code that says best why not
// (ERROR_INVALID_DATA: the package is damaged).
DWORD CopyProduct(const Package& package, const wchar_t* folder) {
  // The folder is made with its rights before any file lands in it: a file
  // another account could open for writing even for a moment stays open to
  // it. On XP too, where the shell would make it by copying the folder as a
  // whole: the package's contents are written into it there, as from Vista
  // on.
  UniqueFile held;  // until the copy is checked: the folder cannot be renamed away meanwhile
  DWORD made = MakeInstallFolder(folder, InstallScope != 0, &held);  // logged
  if (made != ERROR_SUCCESS) return made;
  LogStart(L"copying the files");
  const PackageList& entries = package.source->Entries();
  BeginCopyProgress(folder, entries.Space(1));
  int copied = package.source->WriteInto(folder);
  EndCopyProgress();
  LogResult(L"copying the files", static_cast<DWORD>(copied));
  if (copied == ERROR_INVALID_DATA) return ERROR_INVALID_DATA;
  LogStart(L"checking the copy");
  DWORD copyFault = CheckCopiedTree(entries, folder);
  LogResult(L"checking the copy", copyFault);
  // The shell function does not set the last error; its result, where it is
  // one, and the copy check are what can say why.
  if (copied != 0) return ChooseCopyFailureCode(copied, copyFault);
  return copyFault;
}

// The way without room for two copies: the earlier installation is deleted
// in place, then the files are copied. An interruption between the two
// leaves no complete browser until the next run repairs the folder.
int InstallInPlace(HWND owner, const wchar_t* targetPath, const Package& package, TargetContent content) {
  if (content == TargetContent::kClearable) {
    // The deletion stops at the first file in use, half-way: it may only
    // start when nothing is.
    if (RecheckInUse(targetPath, true) != ERROR_SUCCESS) {
      ShowTextBox(owner, TextId::kSetupClearingFailed, TextId::kCommonCaption, MB_OK);
      return Fail(InstallFailure::kInUse);
    }
    // By handle, never through a link: the folder may lie where every user
    // can write (C:\Quillvane), and may hold what they planted.
    LogStart(L"clearing the target");
    DWORD clearFault = DeleteFolderTree(targetPath);
    LogResult(L"clearing the target", clearFault);
    if (clearFault != ERROR_SUCCESS) {
      ShowTextBox(owner, TextId::kSetupClearingFailed, TextId::kCommonCaption, MB_OK);
      return Fail(InstallFailure::kInUse);
    }
  }
  DWORD copyFault = CopyProduct(package, targetPath);
  if (copyFault == ERROR_INVALID_DATA) return FailDamaged(owner);
  if (copyFault != ERROR_SUCCESS) return FailWithCode(owner, copyFault);
  return 1;
}

enum class StagedResult { kInstalled, kFailed, kInPlaceInstead };

StagedResult InstallStaged(HWND owner, const wchar_t* targetPath, const Package& package,
                           const SetupLeftoverPaths& paths) {
  LogEvent(L"installing by way of the staged folder ", paths.staged.Get());
  LogStart(L"preparing the staged folder");
  DWORD begun = BeginStaging(paths);
  LogResult(L"preparing the staged folder", begun);
  if (begun != ERROR_SUCCESS) return StagedResult::kInPlaceInstead;
  DWORD copyFault = CopyProduct(package, paths.staged.Get());
  if (copyFault != ERROR_SUCCESS) {
    AbandonStaging(paths);
    // The room check could not see everything: the copy may still fit once
    // the earlier one is gone.
    if (copyFault == ERROR_DISK_FULL) return StagedResult::kInPlaceInstead;
    if (copyFault == ERROR_INVALID_DATA) {
      FailDamaged(owner);
    } else {
      FailWithCode(owner, copyFault);
    }
    return StagedResult::kFailed;
  }
  // Windows refuses the rename aside while a program runs from the folder;
  // Wine allows it, and the browser would then run from the folder deleted.
  if (RecheckInUse(targetPath, false) != ERROR_SUCCESS) {
    AbandonStaging(paths);
    ShowTextBox(owner, TextId::kSetupClearingFailed, TextId::kCommonCaption, MB_OK);
    Fail(InstallFailure::kInUse);
    return StagedResult::kFailed;
  }
  DWORD switchFault = ERROR_SUCCESS;
  SwitchOutcome outcome = SwitchToStaged(targetPath, paths, &switchFault);
  if (outcome == SwitchOutcome::kSwitched) return StagedResult::kInstalled;
  // An earlier installation that cannot be moved aside is in use (a file
  // open, a program running, a current directory in it): clearing it in
  // place would stop half-way at that file. The in-use answer is final.
  if (outcome == SwitchOutcome::kInUse) {
    ShowTextBox(owner, TextId::kSetupClearingFailed, TextId::kCommonCaption, MB_OK);
    Fail(InstallFailure::kInUse);
    return StagedResult::kFailed;
  }
  if (outcome == SwitchOutcome::kUnchanged) return StagedResult::kInPlaceInstead;
  FailWithCode(owner, switchFault);
  return StagedResult::kFailed;
}

// Puts the product's files at `targetPath`: by way of a staged folder when
// the volume holds both copies, so that no moment leaves the person without
// a complete browser; in place otherwise. The log says which way it went.
int PlaceProductStage(HWND owner, const wchar_t* targetPath, Package* package, TargetContent content,
                      bool roomBeside) {
  const wchar_t* inPlaceReason = L"the volume cannot hold the new copy beside the earlier one";
  if (roomBeside) {
    SetupLeftoverPaths paths;
    inPlaceReason = CheckStagingNames(targetPath, package->source->Entries(), &paths);
    if (inPlaceReason == nullptr) {
      StagedResult staged = InstallStaged(owner, targetPath, *package, paths);
      if (staged != StagedResult::kInPlaceInstead) return staged == StagedResult::kInstalled ? 1 : 0;
      inPlaceReason = L"the staged folder could not be made, filled or switched";
    }
  }
  LogEvent(L"installing in place, which an interruption leaves half done: ", inPlaceReason);
  // What the package needs before the earlier installation is cleared (the
  // setup file unpacks into a private temporary folder first): a failure
  // leaves the target as it was.
  DWORD prepared = package->source->PrepareInPlace();
  if (prepared == ERROR_INVALID_DATA) return FailDamaged(owner);
  if (prepared != ERROR_SUCCESS) return FailWithCode(owner, prepared);
  return InstallInPlace(owner, targetPath, *package, content);
}

// The steps after the files are in place; none of them fails the install.
void FinishInstall(const wchar_t* targetPath, ProductPackage* package, const RegistryRoots& roots, int installEmoji,
                   int createShortcuts, int noRegistryWrites, int ungoogledMode, int classicTheme) {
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
    InstallEmojiFont(package);
    LogEvent(L"installing the emoji font: finished");
  }
  ReportProgress(85);

  if (createShortcuts != 0) {
    LogStart(L"creating the shortcuts");
    CreateBrowserShortcuts(targetPath, ungoogledMode, classicTheme);
    LogEvent(L"creating the shortcuts: finished");
  }
  ReportProgress(100);
}

}  // namespace

RegistryRoots ChooseRegistryRoots(DWORD buildNumber, int installScope) {
  RegistryRoots roots;
  roots.scope = installScope != 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  roots.registration = buildNumber < 9200 ? HKEY_LOCAL_MACHINE : roots.scope;
  return roots;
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
  (void)ComposeText(TextId::kSetupErrorCode, text, digits);  // it fits: the buffer holds 1024 characters
}

void ShowErrorCodeMessage(HWND owner, DWORD code) {
  wchar_t digits[11];
  FormatDecimal(code, digits);
  ShowTextBox(owner, TextId::kSetupErrorCode, TextId::kSetupErrorCaption, MB_ICONERROR, digits);
}

int RunInstall(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
               int noRegistryWrites, int ungoogledMode, int classicTheme) {
  SetInstallFailure(InstallFailure::kNone);
  ReportProgress(10);
  LogEvent(L"scope: ", InstallScope != 0 ? L"current user" : L"all users");
  LogEvent(L"target: ", targetPath);
  RegistryRoots roots = ChooseRegistryRoots(WindowsBuildNumber(), InstallScope);

  if (!CheckTargetFormStage(owner, targetPath)) return 0;
  if (!CheckParentFoldersStage(owner, targetPath)) return 0;
  // One run at a time for this installation, whatever the accounts.
  InstallationLock installationLock;
  if (!TakeInstallationLock(targetPath, &installationLock)) {
    ShowTextBox(owner, TextId::kCommonAlreadyRunning, TextId::kCommonCaption, MB_ICONERROR);
    return Fail(InstallFailure::kAlreadyRunning);
  }
  // Before anything else looks at the target: a run that was cut off may
  // have left it renamed aside.
  // What cannot be settled keeps its marker for a later run; the staged
  // way then keeps clear of its names. An earlier installation kept aside
  // as the only complete browser (something else stands at the target's
  // name) is not replaced: the run ends as in use, nothing changed.
  bool onlyBrowserKept = false;
  (void)SettleSetupLeftovers(targetPath, true, &onlyBrowserKept);
  if (onlyBrowserKept) return ReportAsideKept(owner, targetPath);
  Package package;
  if (!CheckPackageStage(owner, &package)) return 0;
  if (!CheckWriteAccessStage(owner, targetPath)) return 0;
  if (!CheckVersionsStage(owner, targetPath, package)) return 0;
  bool closedBrowser = false;
  if (!CheckRunningBrowserStage(owner, targetPath, &closedBrowser)) return 0;
  TargetContent content = TargetContent::kMissing;
  if (!CheckTargetContentStage(owner, targetPath, package, &content)) return 0;
  bool roomBeside = true;
  if (!CheckRoomStage(owner, targetPath, package, &roomBeside)) return 0;
  if (!PlaceProductStage(owner, targetPath, &package, content, roomBeside)) return 0;
  // Again now that the folder stands: one made above it since the first
  // check (a user's D:\\Apps) is judged before anything registers it.
  if (!CheckParentFoldersStage(owner, targetPath)) return 0;
  ReportProgress(50);

  FinishInstall(targetPath, package.source, roots, installEmoji, createShortcuts, noRegistryWrites, ungoogledMode, classicTheme);
  // Unattended runs never start it: they may run in another session or
  // under the system account.
  if (owner != nullptr && closedBrowser) StartBrowserAgain(targetPath);
  return 1;
}

int InstallFromPackage(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
                       int noRegistryWrites, int ungoogledMode, int classicTheme) {
  // Renames and deletions another account's oplock can hold up are cut off
  // after kCallLimitMs, on whichever thread installs.
  if (WatchCallsOfThisThread()) {
    wchar_t seconds[11];
    FormatDecimal(kCallLimitMs / 1000, seconds);
    LogEvent(L"calls another account's oplock holds up are cut off after ", seconds, L" seconds");
  } else {
    LogEvent(L"calls another account's oplock holds up cannot be cut off here");
  }
  PreparePackageSource();
  int installed = RunInstall(owner, targetPath, installEmoji, createShortcuts, noRegistryWrites,
                             ungoogledMode, classicTheme);
  ReleasePackageSource();
  return installed;
}
