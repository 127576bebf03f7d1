#include "uninstaller/relocation.h"

#include <windows.h>

#include "common/event_log.h"
#include "common/fixed_string.h"
#include "common/text.h"
#include "common/unique_resource.h"
#include "uninstaller/messages.h"

namespace {

using CommandLine = FixedString<1024>;

// The uninstaller is a few dozen KB; anything much larger is not its image.
constexpr DWORD kMaxImageBytes = 4u << 20;

int Fail(const UninstallOptions& options, const wchar_t* stage, DWORD code, const wchar_t* text) {
  LogResult(stage, code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code);
  (void)ShowMessageBox(nullptr, text, kFirstRunCaption, MB_ICONERROR);  // OK is the only answer
  return options.silent ? kSilentCopyFailed : 1;
}

bool SamePath(const wchar_t* a, const wchar_t* b) { return SameNameIgnoringCase(a, b); }

// The program's own bytes, in a process-heap buffer.
DWORD ReadOwnImage(const wchar_t* ownPath, UniqueHeapBuffer* bytes, DWORD* size) {
  UniqueFile own(CreateFileW(ownPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!own) return GetLastError();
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

// Makes `copyPath` a new file with the program's bytes and returns it open
// for reading only, shared for reading only: from then on nobody can write,
// rename or delete it, and starting it still works.
DWORD MakeCopy(const wchar_t* ownPath, const wchar_t* copyPath, UniqueFile* held) {
  UniqueHeapBuffer bytes;
  DWORD size = 0;
  DWORD code = ReadOwnImage(ownPath, &bytes, &size);
  if (code != ERROR_SUCCESS) return code;

  // Deleting a name removes only that name: a hard link or symbolic link
  // planted there goes, and the file it led to is never written.
  if (!DeleteFileW(copyPath)) {
    code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return code;
  }
  {
    // CREATE_NEW: should anything have taken the name again meanwhile, this
    // fails rather than writing into it.
    UniqueFile created(CreateFileW(copyPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!created) return GetLastError();
    DWORD written = 0;
    if (!WriteFile(created.get(), bytes.get(), size, &written, nullptr)) return GetLastError();
    if (written != size) return ERROR_WRITE_FAULT;
  }
  // Between closing the writer and this open the file could be swapped;
  // the check below, made while it can no longer change, catches that.
  held->reset(CreateFileW(copyPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!*held) return GetLastError();
  return CheckCopy(held->get(), static_cast<const BYTE*>(bytes.get()), size);
}

}  // namespace

bool ComposeCopyCommandLine(const wchar_t* copyPath, const UninstallOptions& options,
                            const wchar_t* logPath, const wchar_t* ownFolder, CommandLine* commandLine) {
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
  return ownFolder == nullptr ||
         (commandLine->Append(L" \"") && commandLine->Append(kStartedFromSwitch) &&
          commandLine->Append(ownFolder) && commandLine->Append(L"\""));
}

int RelocateAndRestart(const UninstallOptions& options) {
  const wchar_t* kCopyStage = L"copying the uninstaller to the temporary folder";
  PathBuffer tempFolder;
  DWORD length = GetTempPathW(PathBuffer::kCapacity, tempFolder.Data());
  if (length == 0 || length >= PathBuffer::kCapacity) {
    return Fail(options, L"finding the temporary folder", GetLastError(), kNoTempFolderText);
  }
  tempFolder.Sync();

  PathBuffer ownPath;
  length = GetModuleFileNameW(nullptr, ownPath.Data(), PathBuffer::kCapacity);
  // A full buffer means the path was cut.
  if (length == 0 || length >= PathBuffer::kCapacity) {
    return Fail(options, L"finding the uninstaller's own path", GetLastError(), kNoOwnPathText);
  }
  ownPath.Sync();

  // The folder this run was started from tells the copy which installation
  // to remove; the copy's own would be the temporary folder.
  PathBuffer ownFolder;
  size_t cut = 0;
  for (size_t i = 0; i < ownPath.Length(); ++i) {
    if (ownPath.Get()[i] == L'\\') cut = i;
  }
  if (cut > 0 && cut < PathBuffer::kCapacity) {
    for (size_t i = 0; i < cut; ++i) ownFolder.Data()[i] = ownPath.Get()[i];
    ownFolder.Data()[cut] = 0;
    ownFolder.Sync();
  }

  // The copy and the command line that starts it must both fit whole.
  PathBuffer copyPath;
  CommandLine commandLine;
  if (!copyPath.Assign(tempFolder.Get()) || !copyPath.Append(L"uninstall.exe") ||
      !ComposeCopyCommandLine(copyPath.Get(), options, EventLogPath(),
                              ownFolder.Empty() ? nullptr : ownFolder.Get(), &commandLine)) {
    return Fail(options, L"composing the copy's path", ERROR_FILENAME_EXCED_RANGE, kNoTempFolderText);
  }
  // The copy itself, started without "--payload", would have to replace
  // the file it runs from.
  if (SamePath(ownPath.Get(), copyPath.Get())) {
    return Fail(options, kCopyStage, ERROR_SHARING_VIOLATION, kCopyFailedText);
  }
  LogEvent(kCopyStage, L": ", copyPath.Get());
  UniqueFile held;
  DWORD code = MakeCopy(ownPath.Get(), copyPath.Get(), &held);
  if (code != ERROR_SUCCESS) return Fail(options, kCopyStage, code, kCopyFailedText);
  LogResult(kCopyStage, ERROR_SUCCESS);

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  LogEvent(L"starting the copy: ", commandLine.Get());
  // The copy works from the temporary folder: a current directory inside the
  // product folder would keep that folder from being removed. It gets no
  // console: it speaks through message boxes only, and a console window
  // someone closes would end it half-way through the uninstall.
  if (!CreateProcessW(nullptr, commandLine.Data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      tempFolder.Get(), &startup, &process)) {
    return Fail(options, L"starting the copy", GetLastError(), commandLine.Get());
  }
  UniqueHandle thread(process.hThread);
  UniqueHandle child(process.hProcess);
  held.reset();  // started: the running image is protected by the system now
  LogResult(L"starting the copy", ERROR_SUCCESS);
  if (!options.silent) return 0;

  // A current directory in the product folder would keep the copy from
  // removing that folder while this run waits.
  if (!SetCurrentDirectoryW(tempFolder.Get())) LogResult(L"leaving the product folder", GetLastError());
  LogEvent(L"waiting for the copy to end");
  DWORD exitCode = 0;
  if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(child.get(), &exitCode)) {
    LogResult(L"waiting for the copy", GetLastError());
    return kSilentCopyFailed;
  }
  wchar_t digits[11];
  FormatDecimal(exitCode, digits);
  LogEvent(L"the copy ended with exit code ", digits);
  return static_cast<int>(exitCode);
}
