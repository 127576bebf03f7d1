#include "uninstaller/relocation.h"

#include <windows.h>

#include "common/fixed_string.h"
#include "uninstaller/messages.h"
#include "uninstaller/uninstaller_entry.h"

namespace {

int Fail(const wchar_t* text) {
  MessageBoxW(nullptr, text, kFirstRunCaption, MB_ICONERROR);
  return 1;
}

}  // namespace

int RelocateAndRestart() {
  PathBuffer tempFolder;
  DWORD length = GetTempPathW(PathBuffer::kCapacity, tempFolder.Data());
  if (length == 0 || length >= PathBuffer::kCapacity) return Fail(kNoTempFolderText);
  tempFolder.Sync();

  PathBuffer ownPath;
  length = GetModuleFileNameW(nullptr, ownPath.Data(), PathBuffer::kCapacity);
  // A full buffer means the path was cut.
  if (length == 0 || length >= PathBuffer::kCapacity) return Fail(kNoOwnPathText);
  ownPath.Sync();

  // The copy and the command line that starts it must both fit whole.
  PathBuffer copyPath;
  PathBuffer commandLine;
  if (!copyPath.Assign(tempFolder.Get()) || !copyPath.Append(L"uninstall.exe") ||
      !commandLine.Assign(L"\"") || !commandLine.Append(copyPath.Get()) ||
      !commandLine.Append(L"\" ") || !commandLine.Append(kPayloadSwitch)) {
    return Fail(kNoTempFolderText);
  }
  if (!CopyFileW(ownPath.Get(), copyPath.Get(), FALSE)) return Fail(kCopyFailedText);

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // The copy works from the temporary folder: a current directory inside the
  // product folder would keep that folder from being removed.
  if (!CreateProcessW(nullptr, commandLine.Data(), nullptr, nullptr, FALSE, 0, nullptr,
                      tempFolder.Get(), &startup, &process)) {
    return Fail(commandLine.Get());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
