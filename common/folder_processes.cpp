#include "common/folder_processes.h"

#include <tlhelp32.h>

#include "common/event_log.h"
#include "common/fixed_string.h"
#include "common/path_inside.h"
#include "common/process_image.h"
#include "common/text.h"
#include "common/unique_resource.h"

namespace {

// The folder as process images name it: full, with long names (a short
// "C:\PROGRA~1\..." would match nothing).
bool ComposeLongFolder(const wchar_t* folder, PathBuffer* longFolder) {
  PathBuffer full;
  DWORD length = GetFullPathNameW(folder, static_cast<DWORD>(PathBuffer::kCapacity), full.Data(), nullptr);
  if (length == 0 || length >= PathBuffer::kCapacity) return false;
  full.Sync();
  length = GetLongPathNameW(full.Get(), longFolder->Data(), static_cast<DWORD>(PathBuffer::kCapacity));
  if (length != 0 && length < PathBuffer::kCapacity) {
    longFolder->Sync();
    return true;
  }
  return longFolder->Assign(full.Get());  // a folder that does not exist holds no running program
}

// A file of that name directly inside the folder: a process of it that this
// account cannot look into may run from there.
bool FolderHoldsProgram(const wchar_t* folder, const wchar_t* exeName) {
  PathBuffer candidate;
  if (!candidate.Assign(folder) || !candidate.Append(L"\\") || !candidate.Append(exeName)) return false;
  DWORD attributes = GetFileAttributesW(candidate.Get());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void Add(FolderProcesses* found, DWORD processId, bool imageRead) {
  ++found->count;
  if (!imageRead) ++found->unread;
  if (found->stored == FolderProcesses::kCapacity) return;
  found->entries[found->stored].processId = processId;
  found->entries[found->stored].imageRead = imageRead;
  ++found->stored;
}

}  // namespace

DWORD FindFolderProcesses(const wchar_t* folder, bool logEach, FolderProcesses* found,
                          DWORD exceptProcessId) {
  found->stored = 0;
  found->count = 0;
  found->unread = 0;
  PathBuffer longFolder;
  if (!ComposeLongFolder(folder, &longFolder)) return ERROR_FILENAME_EXCED_RANGE;
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return GetLastError();
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot.get(), &entry)) return GetLastError();
  const DWORD self = GetCurrentProcessId();
  do {
    // Process 0 is the idle one, never a program of a folder.
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    if (exceptProcessId != 0 && entry.th32ProcessID == exceptProcessId) continue;
    PathBuffer image;
    DWORD read = ReadProcessImagePath(entry.th32ProcessID, &image);
    wchar_t id[11];
    FormatDecimal(entry.th32ProcessID, id);
    if (read == ERROR_SUCCESS) {
      if (!IsPathInsideFolder(image.Get(), longFolder.Get())) continue;
      Add(found, entry.th32ProcessID, true);
      if (logEach) LogEvent(L"running from the folder: process ", id, L", ", image.Get());
      continue;
    }
    // Ended since the snapshot: nothing holds the folder.
    if (read == ERROR_INVALID_PARAMETER) continue;
    if (!FolderHoldsProgram(longFolder.Get(), entry.szExeFile)) continue;
    Add(found, entry.th32ProcessID, false);
    if (logEach) {
      LogEvent(L"running, perhaps from the folder: process ", id, L", ", entry.szExeFile);
      LogResult(L"reading that process's program path", read);
    }
  } while (Process32NextW(snapshot.get(), &entry));
  return ERROR_SUCCESS;
}
