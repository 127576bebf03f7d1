#include "uninstaller/relocation.h"

#include <windows.h>

#include "common/event_log.h"
#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/private_folder.h"
#include "common/text.h"
#include "common/texts.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"
#include "uninstaller/copy_watch.h"

namespace {

using CommandLine = FixedString<1024>;

// The uninstaller is a few dozen KB; anything much larger is not its image.
constexpr DWORD kMaxImageBytes = 4u << 20;

int Fail(const UninstallOptions& options, const wchar_t* stage, DWORD code, TextId text) {
  LogResult(stage, code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code);
  (void)ShowTextBox(nullptr, text, TextId::kUninstallFirstRunCaption, MB_ICONERROR);  // OK is the only answer
  return options.silent ? kSilentCopyFailed : 1;
}

// The program's own bytes, in a process-heap buffer.
DWORD ReadOwnImage(const wchar_t* ownPath, UniqueHeapBuffer* bytes, DWORD* size) {
  // Every user may read the installed uninstall.exe, and so hold an oplock
  // on it: the open does not wait for one (OpenUnlocked).
  UniqueFile own;
  DWORD opened = OpenUnlockedFileToRead(ownPath, FILE_SHARE_READ | FILE_SHARE_DELETE, &own);
  if (opened != ERROR_SUCCESS) return opened;
  DWORD high = 0;
  DWORD low = GetFileSize(own.get(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return GetLastError();
  if (high != 0 || low == 0 || low > kMaxImageBytes) return ERROR_BAD_EXE_FORMAT;
  bytes->reset(HeapAlloc(GetProcessHeap(), 0, low));
  if (!*bytes) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD read = 0;
  if (!ReadFile(own.get(), bytes->get(), low, &read, nullptr)) return GetLastError();
  if (read != low) return ERROR_READ_FAULT;
  *size = low;
  return ERROR_SUCCESS;
}

// Whether the file behind `file` holds exactly `bytes` and has no other
// name: then nothing but this run wrote it and no link leads to it.
DWORD CheckCopy(HANDLE file, const BYTE* bytes, DWORD size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return GetLastError();
  if (info.nNumberOfLinks != 1 || info.nFileSizeHigh != 0 || info.nFileSizeLow != size) {
    return ERROR_FILE_INVALID;
  }
  BYTE chunk[4096];
  for (DWORD offset = 0; offset < size;) {
    DWORD want = size - offset < sizeof(chunk) ? size - offset : static_cast<DWORD>(sizeof(chunk));
    DWORD read = 0;
    if (!ReadFile(file, chunk, want, &read, nullptr)) return GetLastError();
    if (read != want) return ERROR_FILE_INVALID;
    for (DWORD i = 0; i < read; ++i) {
      if (chunk[i] != bytes[offset + i]) return ERROR_FILE_INVALID;
    }
    offset += read;
  }
  return ERROR_SUCCESS;
}

// Makes `copyPath` (in this run's new private folder) a new file with the
// program's bytes and returns it open for reading only, shared for reading
// only: from then on nobody can write, rename or delete it, and starting it
// still works.
DWORD MakeCopy(const wchar_t* ownPath, const wchar_t* copyPath, UniqueFile* held) {
  UniqueHeapBuffer bytes;
  DWORD size = 0;
  DWORD code = ReadOwnImage(ownPath, &bytes, &size);
  if (code != ERROR_SUCCESS) return code;
  {
    UniqueFile created(CreateFileW(copyPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!created) return GetLastError();
    DWORD written = 0;
    if (!WriteFile(created.get(), bytes.get(), size, &written, nullptr)) return GetLastError();
    if (written != size) return ERROR_WRITE_FAULT;
  }
  // Checked while it can no longer change: only what was written runs.
  held->reset(CreateFileW(copyPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!*held) return GetLastError();
  return CheckCopy(held->get(), static_cast<const BYTE*>(bytes.get()), size);
}

// The copy's folder, deleted again unless the copy runs from it.
class CopyFolder {
 public:
  CopyFolder() = default;
  CopyFolder(const CopyFolder&) = delete;
  CopyFolder& operator=(const CopyFolder&) = delete;
  ~CopyFolder() {
    if (!path.Empty() && !kept) LogResult(L"deleting the copy's folder again", DeleteFolderTree(path.Get()));
  }
  PathBuffer path;
  bool kept = false;
};

}  // namespace

bool ComposeCopyCommandLine(const wchar_t* copyPath, const UninstallOptions& options, const wchar_t* logPath,
                            const wchar_t* ownFolder, DWORD firstRunId, DWORD watchHandle,
                            CommandLine* commandLine) {
  if (!commandLine->Assign(L"\"") || !commandLine->Append(copyPath) || !commandLine->Append(L"\" ") ||
      !commandLine->Append(kPayloadSwitch)) {
    return false;
  }
  if (options.silent && (!commandLine->Append(L" ") || !commandLine->Append(kSilentSwitch))) return false;
  if (options.deleteUserData &&
      (!commandLine->Append(L" ") || !commandLine->Append(kDeleteUserDataSwitch))) {
    return false;
  }
  if (options.closeBrowser && (!commandLine->Append(L" ") || !commandLine->Append(kCloseBrowserSwitch))) {
    return false;
  }
  // Each quoted as one argument; neither a full file path nor a folder cut
  // at a backslash ends in one, so the closing quote cannot be taken for an
  // escaped one.
  if (logPath != nullptr && (!commandLine->Append(L" \"") || !commandLine->Append(kSwitchLog) ||
                             !commandLine->Append(logPath) || !commandLine->Append(L"\""))) {
    return false;
  }
  if (ownFolder != nullptr && (!commandLine->Append(L" \"") || !commandLine->Append(kStartedFromSwitch) ||
                               !commandLine->Append(ownFolder) || !commandLine->Append(L"\""))) {
    return false;
  }
  // The copy speaks as this run does.
  if (!commandLine->Append(L" ") || !commandLine->Append(ChosenLanguageSwitch())) return false;
  wchar_t digits[11];
  if (firstRunId != 0) {
    FormatDecimal(firstRunId, digits);
    if (!commandLine->Append(L" ") || !commandLine->Append(kFirstRunSwitch) || !commandLine->Append(digits)) {
      return false;
    }
  }
  if (watchHandle == 0) return true;
  FormatDecimal(watchHandle, digits);
  return commandLine->Append(L" ") && commandLine->Append(kWatchSwitch) && commandLine->Append(digits);
}

int RelocateAndRestart(const UninstallOptions& options) {
  const wchar_t* kCopyStage = L"copying the uninstaller to the temporary folder";
  // GetTempPath2W where it exists: the system account's own private
  // temporary folder rather than one every user may write to.
  PathBuffer tempFolder;
  if (!GetTemporaryFolder(&tempFolder)) {
    return Fail(options, L"finding the temporary folder", GetLastError(), TextId::kUninstallNoTempFolder);
  }

  PathBuffer ownPath;
  DWORD length = GetModuleFileNameW(nullptr, ownPath.Data(), PathBuffer::kCapacity);
  // A full buffer means the path was cut.
  if (length == 0 || length >= PathBuffer::kCapacity) {
    return Fail(options, L"finding the uninstaller's own path", GetLastError(), TextId::kUninstallNoOwnPath);
  }
  ownPath.Sync();
  // The folder this run was started from tells the copy which installation
  // to remove; the copy's own would be its private folder.
  PathBuffer ownFolder;
  (void)ComposeParentFolder(ownPath.Get(), &ownFolder);  // empty when it has none

  if (RemoveMarkedLeftovers(kCopyFolder, tempFolder.Get()) > 0) {
    LogEvent(L"removed what earlier uninstalls left in the temporary folder");
  }
  CopyFolder folder;
  DWORD code = CreateMarkedFolder(kCopyFolder, tempFolder.Get(), &folder.path);
  LogResult(L"creating the copy's private folder", code);
  if (code != ERROR_SUCCESS) return Fail(options, kCopyStage, code, TextId::kUninstallCopyFailed);

  // A silent run waits for the copy and watches its calls meanwhile; an
  // interactive one ends (someone at the screen sees a stuck run).
  CopyWatch watch;
  const bool watched = options.silent && watch.Start();
  // The copy and the command line that starts it must both fit whole.
  PathBuffer copyPath;
  CommandLine commandLine;
  if (!copyPath.Assign(folder.path.Get()) || !copyPath.Append(L"\\") || !copyPath.Append(kCopyName) ||
      !ComposeCopyCommandLine(copyPath.Get(), options, EventLogPath(), ownFolder.Empty() ? nullptr : ownFolder.Get(),
                              GetCurrentProcessId(), watched ? watch.HandleValue() : 0, &commandLine)) {
    return Fail(options, L"composing the copy's path", ERROR_FILENAME_EXCED_RANGE, TextId::kUninstallNoTempFolder);
  }
  LogEvent(kCopyStage, L": ", copyPath.Get());
  UniqueFile held;
  code = MakeCopy(ownPath.Get(), copyPath.Get(), &held);
  if (code != ERROR_SUCCESS) return Fail(options, kCopyStage, code, TextId::kUninstallCopyFailed);
  LogResult(kCopyStage, ERROR_SUCCESS);

  // A current directory in the product folder (a process's current
  // directory shares no deletion) would keep the copy from removing that
  // folder, in either mode: left before the copy starts.
  if (!SetCurrentDirectoryW(tempFolder.Get())) LogResult(L"leaving the product folder", GetLastError());

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  LogEvent(L"starting the copy: ", commandLine.Get());
  // The copy works from its own folder: a current directory inside the
  // product folder would keep that folder from being removed. It gets no
  // console: it speaks through message boxes only, and a console window
  // someone closes would end it half-way through the uninstall. It starts
  // suspended: it may run only once the marker names it, so that no later
  // run takes its folder for a leftover.
  if (!CreateProcessW(nullptr, commandLine.Data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_SUSPENDED,
                      nullptr, folder.path.Get(), &startup, &process)) {
    return Fail(options, L"starting the copy", GetLastError(), TextId::kUninstallCopyFailed);
  }
  UniqueHandle thread(process.hThread);
  UniqueHandle child(process.hProcess);
  code = AddMarkerProcess(kCopyFolder, folder.path.Get(), child.get(), process.dwProcessId);
  if (code == ERROR_SUCCESS && ResumeThread(thread.get()) == static_cast<DWORD>(-1)) code = GetLastError();
  if (code != ERROR_SUCCESS) {
    // It has not run a single instruction of its own: nothing to lose.
    (void)TerminateProcess(child.get(), kSilentCopyFailed);
    (void)WaitForSingleObject(child.get(), 5000);  // then its folder can go; the deletion says if not
    return Fail(options, L"starting the copy", code, TextId::kUninstallCopyFailed);
  }
  folder.kept = true;
  held.reset();  // started: the running image is protected by the system now
  LogResult(L"starting the copy", ERROR_SUCCESS);
  if (!options.silent) return 0;

  LogEvent(L"waiting for the copy to end, at most 30 minutes");
  DWORD waited = watch.WaitForCopy(child.get(), thread.get(), kCopyWaitMs);
  DWORD waitError = waited == WAIT_FAILED ? GetLastError() : ERROR_SUCCESS;
  if (watch.CutOffCount() > 0) {
    wchar_t count[11];
    FormatDecimal(static_cast<DWORD>(watch.CutOffCount()), count);
    LogEvent(L"calls of the copy cut off after waiting on another program's oplock: ", count);
  }
  if (waited == WAIT_TIMEOUT) {
    LogEvent(L"the copy did not end within 30 minutes: it goes on by itself, its exit code unknown to this run");
    return kSilentCopyFailed;
  }
  DWORD exitCode = 0;
  if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(child.get(), &exitCode)) {
    LogResult(L"waiting for the copy", waited != WAIT_OBJECT_0 ? waitError : GetLastError());
    return kSilentCopyFailed;
  }
  wchar_t digits[11];
  FormatDecimal(exitCode, digits);
  LogEvent(L"the copy ended with exit code ", digits);
  return static_cast<int>(exitCode);
}

bool ComposeSetAsideCommandLine(const wchar_t* program, const wchar_t* folder, CommandLine* commandLine) {
  // Neither a full file path nor a folder ends in a backslash: the closing
  // quotes cannot be taken for escaped ones.
  return commandLine->Assign(L"\"") && commandLine->Append(program) && commandLine->Append(L"\" \"") &&
         commandLine->Append(kSetAsideSwitch) && commandLine->Append(folder) && commandLine->Append(L"\"");
}

int RemoveSetAsideFolder(const wchar_t* folder) {
  PathBuffer parent;
  if (!ComposeParentFolder(folder, &parent)) return 1;
  const wchar_t* name = folder + parent.Length();
  if (*name == L'\\') ++name;
  if (!IsPrivateFolderName(kCopyFolder, name)) return 1;
  const DWORD kPollMs = 100;
  // Only the folder named: its parent is the installation's, where others
  // may have made look-alikes of their own.
  for (DWORD waited = 0;; waited += kPollMs) {
    MarkedFolderResult result = RemoveMarkedFolder(kCopyFolder, folder);
    if (result == MarkedFolderResult::kRemoved) return 0;
    if (result != MarkedFolderResult::kInUse || waited >= kSetAsideWaitMs) return 1;
    Sleep(kPollMs);
  }
}
