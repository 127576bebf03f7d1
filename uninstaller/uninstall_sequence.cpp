#include "uninstaller/uninstall_sequence.h"

#include <windows.h>

#include <shlobj.h>

#include "common/event_log.h"
#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/installed_browser.h"
#include "common/private_folder.h"
#include "common/registration_removal.h"
#include "common/running_browser_check.h"
#include "common/setup_leftovers.h"
#include "common/setup_lock.h"
#include "common/text.h"
#include "common/texts.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"
#include "uninstaller/copy_watch.h"
#include "uninstaller/product_folder.h"
#include "uninstaller/relocation.h"
#include "uninstaller/started_installation.h"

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

constexpr wchar_t kUserDataSuffix[] = L"\\Quillvane\\User Data";

// How long the copy lets an interactive first run, which ends right after
// starting it, take to end before its program is deleted.
constexpr DWORD kFirstRunEndWaitMs = 10000;

int Ask(TextId question) { return ShowTextBox(nullptr, question, TextId::kCommonCaption, MB_YESNO); }

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Deletes `path` for good (no recycle bin): a file, or a folder with
// everything in it, where a link is removed as a link and never followed
// (DeleteFolderTree). ERROR_SUCCESS when nothing of it is left, else the
// first Win32 error met.
DWORD DeleteEntry(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DeleteFolderTree(path);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    (void)SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);  // the delete says if it mattered
  }
  if (DeleteFileW(path) || !Exists(path)) return ERROR_SUCCESS;
  return GetLastError();
}

// The user data folder and the browser's keys. Without a folder path that
// could be composed in full, the folder is left alone. False, logged, when
// the folder stays.
bool DeleteUserData() {
  const wchar_t* kStage = L"deleting the user data";
  LogEvent(kStage);
  bool gone = true;
  PathBuffer userData;
  if (ComposeUserDataPath(&userData)) {
    LogEvent(L"user data folder: ", userData.Get());
    DWORD result = DeleteEntry(userData.Get());
    LogResult(L"deleting the user data folder", result);
    gone = result == ERROR_SUCCESS;
  } else {
    LogResult(L"finding the user data folder", ERROR_ENVVAR_NOT_FOUND);
  }
  for (const wchar_t* key : kUserDataKeys) {
    (void)RegDeleteKeyW(HKEY_CURRENT_USER, key);  // a key with other subkeys stays
  }
  LogResult(kStage, ERROR_SUCCESS);
  return gone;
}

// Where "uninstall.exe" of the product folder waits while chrome.exe goes:
// "uninstall.old" in this copy's own private folder (relocation.h), in the
// temporary folder, where a rename works even while the first run of a
// silent uninstall still runs from it, as long as both lie on one volume.
// False when this program does not run from such a folder (started by hand
// with --payload): uninstall.exe is then deleted in place.
bool ComposeAsidePath(PathBuffer* aside) {
  DWORD length = GetModuleFileNameW(nullptr, aside->Data(), PathBuffer::kCapacity);
  if (length == 0 || length >= PathBuffer::kCapacity) return false;
  aside->Sync();
  wchar_t* text = aside->Data();
  size_t cut = aside->Length();
  while (cut > 0 && text[cut - 1] != L'\\') --cut;  // after the folder's backslash
  if (cut < 2) return false;
  text[cut - 1] = 0;
  size_t nameStart = cut - 1;
  while (nameStart > 0 && text[nameStart - 1] != L'\\') --nameStart;
  bool own = IsPrivateFolderName(kCopyFolder, text + nameStart);
  text[cut - 1] = L'\\';
  text[cut] = 0;
  aside->Sync();
  return own && aside->Append(L"uninstall.old");
}

// The volume serial number of the object open as `handle`, or of the
// folder `path`; false when it cannot be read.
bool VolumeSerial(HANDLE handle, const wchar_t* path, DWORD* serial) {
  UniqueFile opened;
  if (handle == nullptr) {
    opened.reset(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
    if (!opened) return false;
    handle = opened.get();
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  *serial = info.dwVolumeSerialNumber;
  return true;
}

// Whether the folder open as `held` (at `heldPath`) and the folder `other`
// lie on one volume, where a rename from one into the other works: the same
// volume serial number and the same volume path ("C:\"). Anything that
// cannot be told counts as two volumes.
bool OnOneVolume(HANDLE held, const wchar_t* heldPath, const wchar_t* other) {
  DWORD heldSerial = 0;
  DWORD otherSerial = 0;
  if (!VolumeSerial(held, heldPath, &heldSerial) || !VolumeSerial(nullptr, other, &otherSerial) ||
      heldSerial != otherSerial) {
    return false;
  }
  PathBuffer heldVolume;
  PathBuffer otherVolume;
  if (!GetVolumePathNameW(heldPath, heldVolume.Data(), PathBuffer::kCapacity) ||
      !GetVolumePathNameW(other, otherVolume.Data(), PathBuffer::kCapacity)) {
    return false;
  }
  heldVolume.Sync();
  otherVolume.Sync();
  return SameNameIgnoringCase(heldVolume.Get(), otherVolume.Get());
}

// Where the installed folder's uninstall.exe goes while the rest is
// deleted, decided before anything is.
struct UninstallerAside {
  // The full path it is renamed to; empty: it is deleted in place.
  PathBuffer path;
  // The private folder made for it beside the installed folder, on its
  // volume (kCopyFolder's kind, its marker naming the first run); empty
  // when none was made.
  PathBuffer besideFolder;
  // That folder, held from its making on: itself, never a link, this run's
  // own, and shared for neither deletion nor renaming, so that the rename
  // into it lands in it whatever is done to the folder above meanwhile.
  UniqueFile besideHeld;
};

// Opens the folder `path` that this run made just now and holds it (see
// UninstallerAside): ERROR_SUCCESS when it is a folder, not a link, owned by
// this run.
DWORD HoldOwnFolder(const wchar_t* path, UniqueFile* held) {
  held->reset(CreateFileW(path, FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!*held || !GetFileInformationByHandle(held->get(), &info)) return GetLastError();
  // Wine shows a link only by its path's attributes.
  DWORD named = GetFileAttributesW(path);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY ||
      named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return ERROR_DIRECTORY;
  }
  return IsOwnedByThisRun(held->get()) ? ERROR_SUCCESS : ERROR_INVALID_OWNER;
}

// Chooses where uninstall.exe of the installed folder `folder` (open as
// `held`) waits: this copy's private folder when it lies on the folder's
// volume; else, while the first run (`firstRun`, a process handle; null:
// none) still runs from it, a new private folder beside the installed
// folder, on its volume, in a name only this run can have made; else
// nowhere (deleted in place). ERROR_SUCCESS, or why no place could be had:
// then nothing may be deleted, as chrome.exe and uninstall.exe would stay.
DWORD PrepareUninstallerAside(HANDLE held, const wchar_t* folder, HANDLE firstRun, DWORD firstRunId,
                              UninstallerAside* aside) {
  if (!ComposeAsidePath(&aside->path)) {
    aside->path.Clear();
    return ERROR_SUCCESS;
  }
  PathBuffer copyFolder;
  if (ComposeParentFolder(aside->path.Get(), &copyFolder) && OnOneVolume(held, folder, copyFolder.Get())) {
    return ERROR_SUCCESS;
  }
  aside->path.Clear();
  if (firstRun == nullptr) return ERROR_SUCCESS;
  LogEvent(L"the temporary folder lies on another volume than the installed folder: the first run's program is "
           L"set aside beside the installed folder");
  PathBuffer parent;
  if (!ComposeParentFolder(folder, &parent)) return ERROR_BAD_PATHNAME;
  DWORD result = CreateMarkedFolder(kCopyFolder, parent.Get(), &aside->besideFolder);
  if (result != ERROR_SUCCESS) return result;
  LogEvent(L"setting the first run's program aside in ", aside->besideFolder.Get());
  // Kept while the first run or this copy runs; the folder is this run's
  // alone, so the rename into it cannot meet anything planted.
  const DWORD holding = HoldOwnFolder(aside->besideFolder.Get(), &aside->besideHeld);
  result = holding;
  if (result == ERROR_SUCCESS) result = AddMarkerProcess(kCopyFolder, aside->besideFolder.Get(), firstRun, firstRunId);
  if (result == ERROR_SUCCESS && !OnOneVolume(held, folder, aside->besideFolder.Get())) result = ERROR_NOT_SAME_DEVICE;
  if (result == ERROR_SUCCESS && (!aside->path.Assign(aside->besideFolder.Get()) || !aside->path.Append(L"\\") ||
                                  !aside->path.Append(L"uninstall.old"))) {
    result = ERROR_FILENAME_EXCED_RANGE;
  }
  if (result != ERROR_SUCCESS) {
    aside->besideHeld.reset();
    // Empty but for its marker: made just now. What stands at its name
    // once it could not be held as this run's own is not deleted.
    if (holding == ERROR_SUCCESS) {
      (void)DeleteFolderTree(aside->besideFolder.Get());
    } else {
      LogEvent(L"not this run's own folder any more, left as it is: ", aside->besideFolder.Get());
    }
    aside->besideFolder.Clear();
    aside->path.Clear();
  }
  return result;
}

// Hands the private folder beside the installed folder to a process of its
// own (this program, "--set_aside="), which deletes it once the first run
// that waits in it has ended; that is after this copy has ended. True when
// it started.
bool HandOverUninstallerAside(const wchar_t* besideFolder) {
  PathBuffer ownPath;
  DWORD length = GetModuleFileNameW(nullptr, ownPath.Data(), PathBuffer::kCapacity);
  if (length == 0 || length >= PathBuffer::kCapacity) return false;
  ownPath.Sync();
  FixedString<1024> commandLine;
  PathBuffer ownFolder;
  if (!ComposeSetAsideCommandLine(ownPath.Get(), besideFolder, &commandLine) ||
      !ComposeParentFolder(ownPath.Get(), &ownFolder)) {
    return false;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, commandLine.Data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      ownFolder.Get(), &startup, &process)) {
    LogResult(L"starting the removal of the first run's program", GetLastError());
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  LogEvent(L"the first run's program is deleted once the first run has ended: ", besideFolder);
  return true;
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

// What stays while the installed folder's other entries go: the two files
// that mark it as an installation, and the user data the person chose to
// keep (`kept`, a full path below `folder`; null: none).
struct StayingEntries {
  const wchar_t* folder;
  const wchar_t* kept;
  bool keptSeen;
};

bool NameIs(const wchar_t* name, size_t length, const wchar_t* other) {
  size_t otherLength = 0;
  while (other[otherLength] != 0) ++otherLength;
  return length == otherLength && SameTextIgnoringCase(name, other, length);
}

bool IsKept(const wchar_t* name, size_t length, StayingEntries* staying) {
  if (staying->kept == nullptr) return false;
  wchar_t entry[MAX_PATH];
  if (length >= MAX_PATH) return false;
  for (size_t i = 0; i < length; ++i) entry[i] = name[i];
  entry[length] = 0;
  PathBuffer path;
  if (!ComposeFolderFile(staying->folder, L"\\", &path) || !path.Append(entry)) return false;
  return SameFolderText(path.Get(), staying->kept);
}

bool KeepForNow(const wchar_t* name, size_t length, void* context) {
  auto* staying = static_cast<StayingEntries*>(context);
  if (NameIs(name, length, L"chrome.exe") || NameIs(name, length, L"uninstall.exe")) return true;
  if (!IsKept(name, length, staying)) return false;
  if (!staying->keptSeen) LogEvent(L"keeping the user data inside the installed folder: ", staying->kept);
  staying->keptSeen = true;
  return true;
}

bool KeepData(const wchar_t* name, size_t length, void* context) {
  return IsKept(name, length, static_cast<StayingEntries*>(context));
}

// What is left in the folder open as `held`, listed through the handle:
// nothing, or the kept data alone, and then the browser is gone; the folder
// itself goes unless it holds that data.
DWORD DeleteEmptiedFolder(UniqueFile* held, const wchar_t* folder, StayingEntries* staying) {
  size_t left = 0;
  DWORD result = CountFolderEntries(held->get(), KeepData, staying, &left);
  if (result != ERROR_SUCCESS) return result;
  if (left != 0) return ERROR_DIR_NOT_EMPTY;
  if (staying->keptSeen) return ERROR_SUCCESS;
  return DeleteHeldFolder(held, folder);
}

// Moves the file `name` of the folder open as `held` (at `folder`) into the
// held private folder beside it as `asideName`; logs the file's path when
// it cannot (someone holds it open without sharing its deletion).
DWORD SetAsideBeside(HANDLE held, const wchar_t* folder, const wchar_t* name, const UninstallerAside& setAside,
                     const wchar_t* asideName) {
  DWORD moved = MoveEntryInto(held, name, setAside.besideHeld.get(), asideName);
  if (moved != ERROR_SUCCESS) {
    PathBuffer path;
    (void)(ComposeFolderFile(folder, L"\\", &path) && path.Append(name));
    LogResult(L"setting a file aside beside the installed folder", moved);
    LogEvent(L"nothing was removed: in use, it cannot be set aside: ", path.Get());
  }
  return moved;
}

// DeleteProductFolder for an installed folder on another volume than the
// temporary folder, with the private folder beside it (`setAside`): the two
// files that mark the installation go into it first, uninstall.exe (which a
// waiting first run runs from) and then chrome.exe, so that a file one of
// them is held as (without sharing its deletion) is found before anything
// is deleted; either failing, both stay where they were and nothing is
// removed. Should the rest then not go, or chrome.exe not be deleted from
// beside it, both are put back for a rerun. The process that deletes the
// private folder takes uninstall.exe, which the first run still runs.
DWORD DeleteProductFolderFromBeside(UniqueFile* held, const wchar_t* folder, const UninstallerAside& setAside,
                                    StayingEntries* staying) {
  PathBuffer chromeAside;
  if (!ComposeFolderFile(setAside.besideFolder.Get(), L"\\chrome.old", &chromeAside)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  DWORD result = SetAsideBeside(held->get(), folder, L"uninstall.exe", setAside, L"uninstall.old");
  if (result != ERROR_SUCCESS) return result;
  result = SetAsideBeside(held->get(), folder, L"chrome.exe", setAside, L"chrome.old");
  if (result == ERROR_SUCCESS) {
    result = DeleteFolderEntries(held->get(), KeepForNow, staying);
    // chrome.exe still running from beside the folder (a process the check
    // for a running browser could not see) cannot be deleted: left there,
    // nobody would find it again.
    if (result == ERROR_SUCCESS) {
      result = DeleteFileUnlocked(chromeAside.Get());
      if (result != ERROR_SUCCESS) LogResult(L"deleting chrome.exe from beside the installed folder", result);
    }
    if (result != ERROR_SUCCESS) {
      DWORD back = MoveFileIn(chromeAside.Get(), held->get(), L"chrome.exe");
      if (back != ERROR_SUCCESS) LogResult(L"putting chrome.exe back", back);
    }
  }
  if (result != ERROR_SUCCESS) {
    DWORD back = MoveFileIn(setAside.path.Get(), held->get(), L"uninstall.exe");
    if (back != ERROR_SUCCESS) LogResult(L"putting uninstall.exe back", back);
    return result;
  }
  if (DeleteFileUnlocked(setAside.path.Get()) != ERROR_SUCCESS) {
    LogEvent(L"the running uninstall.exe stays as ", setAside.path.Get());
  }
  return DeleteEmptiedFolder(held, folder, staying);
}

// Deletes the installed folder open as `held` (ExamineProductFolder), at
// `folder`, so that, should anything in it be held, the two files that mark
// it as an installation stay for the next run: the rest first; then
// uninstall.exe is renamed to `setAside.path` (PrepareUninstallerAside; no
// path: deleted in place; a held folder beside the installed one:
// DeleteProductFolderFromBeside instead), put back should chrome.exe stay; chrome.exe goes, the
// renamed uninstall.exe is deleted (it stays where it was set aside while a
// waiting first run still runs from it), and last the folder itself. Every
// entry is reached through `held`, never through the path: a folder above
// it renamed and replaced by a link meanwhile leads nowhere (the emptied
// folder itself then stays where it was moved). `kept` (null: none) is a
// path inside the folder that stays, with the folder around it: the user
// data the person chose to keep, in an installation made inside its parent
// folder.
DWORD DeleteProductFolder(UniqueFile* held, const wchar_t* folder, const wchar_t* kept,
                          const UninstallerAside& setAside) {
  const PathBuffer& aside = setAside.path;
  StayingEntries staying = {folder, kept, false};
  if (setAside.besideHeld) return DeleteProductFolderFromBeside(held, folder, setAside, &staying);
  DWORD result = DeleteFolderEntries(held->get(), KeepForNow, &staying);
  if (result != ERROR_SUCCESS) return result;

  bool movedAside = false;
  if (!aside.Empty()) {
    DWORD moved = MoveEntryOut(held->get(), L"uninstall.exe", aside.Get());
    LogResult(L"setting uninstall.exe aside", moved);
    movedAside = moved == ERROR_SUCCESS;
  }
  // Without a place aside uninstall.exe must go in place before chrome.exe
  // does. When it cannot (a first run still runs from it), both stay, and
  // the folder is still an installation to a rerun.
  bool deletedInPlace = false;
  if (!movedAside) {
    result = DeleteFolderEntry(held->get(), L"uninstall.exe");
    if (result != ERROR_SUCCESS) return result;
    deletedInPlace = true;
  }
  result = DeleteFolderEntry(held->get(), L"chrome.exe");
  if (result != ERROR_SUCCESS) {
    // Best effort, for the rerun: uninstall.exe back where it was, or this
    // copy of it in its place.
    bool putBack = movedAside && MoveFileIn(aside.Get(), held->get(), L"uninstall.exe") == ERROR_SUCCESS;
    PathBuffer uninstaller;
    if ((deletedInPlace || (movedAside && !putBack)) && ComposeFolderFile(folder, L"\\uninstall.exe", &uninstaller)) {
      RestoreUninstaller(uninstaller.Get());
    }
    return result;
  }
  if (movedAside && DeleteFileUnlocked(aside.Get()) != ERROR_SUCCESS) {
    LogEvent(L"the running uninstall.exe stays as ", aside.Get());
  }
  return DeleteEmptiedFolder(held, folder, &staying);
}

constexpr RunningBrowserTexts kRunningBrowserTexts = {TextId::kCommonCaption, TextId::kUninstallBrowserRunning,
                                                      TextId::kCommonBrowserDidNotClose};

// Quillvane must not run from the folder while anything of it, its profile
// included, is deleted: asked to close (interactive), closed with
// --close_browser (silent), or nothing is removed. The first run of a
// silent uninstall waits in the folder's uninstall.exe and is no browser:
// that one process, once it is proven to be this run's parent, is passed
// over; any other program of the folder counts.
// True when the uninstall may go on; otherwise `code` is the run's exit code.
bool CloseBrowserFirst(const wchar_t* productFolder, const UninstallOptions& options, DWORD firstRun, int* code) {
  switch (ClearRunningBrowser(nullptr, productFolder, kRunningBrowserTexts, !options.silent, options.closeBrowser,
                              firstRun)) {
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

// Deletes the shortcut in the shell folder `folderId`; false, logged, when
// it stays. A missing shortcut, or a folder this account does not have, is
// nothing to delete. Every user may read the all-users folders: the
// deletion never waits on another account's oplock (DeleteFileUnlocked).
bool DeleteShortcut(int folderId) {
  PathBuffer link;
  if (!ComposeShellFolderFile(folderId, L"\\Quillvane.lnk", &link)) return true;
  DWORD error = DeleteFileUnlocked(link.Get());
  if (error == ERROR_SUCCESS) return true;
  LogResult(L"deleting the shortcut", error);
  LogEvent(L"the shortcut stays: ", link.Get());
  return false;
}

// Whether this process runs as the system account (LocalSystem), whose own
// profile holds no person's browser data.
bool RunsAsSystemAccount() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size)) return false;
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
    return false;
  }
  bool same = EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, system) != FALSE;
  FreeSid(system);
  return same;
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
    (void)ShowTextBox(nullptr, TextId::kCommonAlreadyRunning, TextId::kCommonCaption, MB_ICONERROR);
    return silent ? kSilentAlreadyRunning : 0;
  }

  LogEvent(L"finding the installation");
  // Started from an installed folder whose uninstall entry names it: that
  // installation, and its root's registration alone. Otherwise the lookup
  // through the registration, over both roots.
  HKEY onlyRoot = options.startedFrom != nullptr ? FindUninstallEntryRoot(options.startedFrom) : nullptr;
  UniqueHeapBuffer found;
  const wchar_t* productFolder = nullptr;
  if (onlyRoot != nullptr) {
    productFolder = options.startedFrom;
    LogEvent(L"finding the installation: the one started from, \"", productFolder, L"\", registered under ",
             RootName(onlyRoot));
  } else {
    found.reset(FindInstalledBrowser());
    if (!found) {
      LogEvent(L"finding the installation: none found");
      (void)ShowTextBox(nullptr, TextId::kUninstallNotFound, TextId::kCommonCaption, MB_OK);  // OK is the only answer
      return silent ? kSilentNotFound : 1;
    }
    productFolder = InstalledFolderOf(static_cast<const wchar_t*>(found.get()));
    LogEvent(L"finding the installation: registered in \"", productFolder, L"\"");
  }

  // Nothing is deleted before it is certain that the registration can go
  // too: a folder removed without it leaves an entry pointing at nothing.
  const wchar_t* kRightsStage = L"checking the rights to remove the registration";
  LONG rights = CheckRegistrationRemovable(onlyRoot);
  LogResult(kRightsStage, static_cast<DWORD>(rights));
  if (rights != ERROR_SUCCESS) {
    (void)ShowTextBox(nullptr, TextId::kUninstallNeedsRights, TextId::kCommonCaption, MB_ICONERROR);
    return silent ? kSilentNeedsRights : 0;
  }

  const wchar_t* reason = L"";
  // Held from here to its deletion: nobody can rename it, delete it or swap
  // it for a link meanwhile.
  UniqueFile heldFolder;
  ProductFolderState folderState = ExamineProductFolder(productFolder, &reason, &heldFolder);
  if (folderState == ProductFolderState::kRefused) {
    LogEvent(L"checking the installed folder: refused, ", reason);
    (void)ShowTextBox(nullptr, TextId::kUninstallFolderRemains, TextId::kCommonCaption, MB_ICONERROR);
    return silent ? kSilentFolderRemains : 0;
  }
  LogEvent(L"checking the installed folder: ",
           folderState == ProductFolderState::kGone ? L"it no longer exists" : L"an installation");

  bool deleteData = options.deleteUserData;
  if (!silent) {
    if (Ask(TextId::kUninstallConfirm) != IDYES) {
      LogEvent(L"the user chose not to uninstall");
      return 1;
    }
    deleteData = Ask(TextId::kUninstallKeepData) == IDNO;
  }
  LogEvent(deleteData ? L"the user data will be deleted" : L"the user data will be kept");
  int runningCode = 0;
  const DWORD firstRunId = VerifiedFirstRun(options.firstRunId, productFolder);
  // A silent first run waiting for this one cuts off, from now on, a
  // deletion another account's oplock holds up.
  if (silent && firstRunId != 0 && options.watchHandle != 0) (void)JoinFirstRunWatch(firstRunId, options.watchHandle);
  if (!CloseBrowserFirst(productFolder, options, firstRunId, &runningCode)) return runningCode;
  // Still there: a silent first run waits for this copy; an interactive one
  // is ending, and is let end before its program is deleted.
  UniqueHandle firstRun;
  if (firstRunId != 0) firstRun.reset(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, firstRunId));
  if (firstRun && !silent && WaitForSingleObject(firstRun.get(), kFirstRunEndWaitMs) == WAIT_OBJECT_0) {
    firstRun.reset();
  }
  // Anything asked for that stays makes the run end with the code for "not
  // everything could be removed"; the log names what stayed.
  bool complete = true;
  // The system account's profile holds no person's data: deleting "the"
  // user data there would delete nothing anyone asked for, and report it
  // done.
  if (deleteData && RunsAsSystemAccount()) {
    LogEvent(L"deleting the user data: refused, this uninstall runs as the system account, whose profile "
             L"holds no person's browser data");
    deleteData = false;
    complete = false;
  }

  if (folderState == ProductFolderState::kInstallation) {
    const wchar_t* kFolderStage = L"deleting the installed folder";
    LogEvent(kFolderStage);
    // Kept data inside the folder (an installation in the data's parent
    // folder) stays where it is.
    PathBuffer userData;
    const wchar_t* kept = !deleteData && ComposeUserDataPath(&userData) ? userData.Get() : nullptr;
    UninstallerAside aside;
    DWORD result = PrepareUninstallerAside(heldFolder.get(), productFolder, firstRun.get(), firstRunId, &aside);
    if (result != ERROR_SUCCESS) {
      // chrome.exe and uninstall.exe would stay, and stay again on every
      // rerun: nothing is removed instead.
      LogResult(L"setting the first run's program aside on the installed folder's volume", result);
      LogEvent(L"nothing was removed: the first run's program could not be set aside on the installed folder's volume");
      (void)ShowTextBox(nullptr, TextId::kUninstallFolderRemains, TextId::kCommonCaption, MB_ICONERROR);
      return silent ? kSilentFolderRemains : 0;
    }
    result = DeleteProductFolder(&heldFolder, productFolder, kept, aside);
    aside.besideHeld.reset();
    // Deleted once the first run has ended, the folder gone or not.
    if (!aside.besideFolder.Empty() && !HandOverUninstallerAside(aside.besideFolder.Get())) {
      LogEvent(L"the first run's program stays in ", aside.besideFolder.Get());
      complete = false;
    }
    if (result != ERROR_SUCCESS) {
      LogResult(kFolderStage, result);
      (void)ShowTextBox(nullptr, TextId::kUninstallFolderRemains, TextId::kCommonCaption, MB_ICONERROR);
      return silent ? kSilentFolderRemains : 0;
    }
    LogResult(kFolderStage, ERROR_SUCCESS);
  }
  // Only once the browser is gone: a folder that could not be removed
  // leaves the person's data with the browser that uses it.
  if (deleteData && !DeleteUserData()) complete = false;
  // A setup cut off while replacing the folder may have left a staged copy
  // or the earlier installation beside it; they are the browser's too.
  if (IsFullFolderPath(productFolder)) {
    DWORD leftovers = SettleSetupLeftovers(productFolder, false);
    if (leftovers != ERROR_SUCCESS) {
      LogResult(L"deleting setup's leftovers beside the folder", leftovers);
      complete = false;
    }
  }

  LogEvent(L"removing the registration");
  RemoveBrowserRegistration(onlyRoot);
  const bool machineInstallation = onlyRoot == HKEY_LOCAL_MACHINE || AllUsersInstallFound == 1;
  LogEvent(L"removing the registration: done, ",
           machineInstallation ? L"installed for all users" : L"installed for the current user");
  if (BrowserRegistrationRemains(onlyRoot)) {
    LogEvent(L"removing the registration: a registration key stays");
    complete = false;
  }
  LogEvent(L"deleting the shortcuts");
  // The current user's shortcuts belong to their own installation when one
  // stays registered under HKEY_CURRENT_USER.
  bool userShortcuts = onlyRoot != HKEY_LOCAL_MACHINE || !BrowserRegistrationRemains(HKEY_CURRENT_USER);
  bool shortcutsGone = true;
  if (userShortcuts) {
    shortcutsGone = DeleteShortcut(CSIDL_DESKTOPDIRECTORY) && shortcutsGone;
    shortcutsGone = DeleteShortcut(CSIDL_PROGRAMS) && shortcutsGone;
  } else {
    LogEvent(L"the current user's shortcuts stay with their own installation");
  }
  if (machineInstallation) {
    shortcutsGone = DeleteShortcut(CSIDL_COMMON_DESKTOPDIRECTORY) && shortcutsGone;
    shortcutsGone = DeleteShortcut(CSIDL_COMMON_PROGRAMS) && shortcutsGone;
  }
  LogResult(L"deleting the shortcuts", shortcutsGone ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
  complete = complete && shortcutsGone;
  (void)ShowTextBox(nullptr, TextId::kUninstallUninstalled, TextId::kCommonCaption, MB_OK);  // OK is the only answer
  if (!complete) {
    LogEvent(L"not everything could be removed");
    return silent ? kSilentIncomplete : 0;
  }
  return silent ? kSilentUninstalled : 1;
}
