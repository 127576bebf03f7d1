/*
 * Gets the full path of the program a process runs by one of two routes, chosen anew on each call.
 * If kernel32 exports the query function, its drive-form answer is copied out as it is, and an
 * error there is returned without trying the other route. Otherwise psapi supplies a device path,
 * which TranslateImageFileName rewrites as a share path or matches against the table
 * ReadDriveTable builds. Failures travel up as Win32 codes.
 */
#include "common/process_image.h"

#include "common/path_inside.h"
#include "common/unique_resource.h"

namespace {

// PROCESS_QUERY_LIMITED_INFORMATION, which headers for XP do not declare.
constexpr DWORD kQueryLimitedInformation = 0x1000;

using QueryFullProcessImageNameWFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using GetProcessImageFileNameWFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);

QueryFullProcessImageNameWFunction QueryFullProcessImageNameFunction() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<QueryFullProcessImageNameWFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "QueryFullProcessImageNameW")));
}

// psapi.dll by its full path in the system folder: never one planted
// beside the program.
GetProcessImageFileNameWFunction ProcessImageFileNameFunction() {
  PathBuffer psapi;
  UINT length = GetSystemDirectoryW(psapi.Data(), static_cast<UINT>(PathBuffer::kCapacity));
  // When the buffer is too small the call returns the size it needs, not a copied length, so a
  // value at or above the capacity means there is no usable path.
  if (length == 0 || length >= PathBuffer::kCapacity) return nullptr;
  psapi.Sync();
  if (!psapi.Append(L"\\psapi.dll")) return nullptr;
  // Loaded once and kept: later calls find it loaded already.
  HMODULE module = GetModuleHandleW(psapi.Get());
  if (module == nullptr) module = LoadLibraryW(psapi.Get());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<GetProcessImageFileNameWFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetProcessImageFileNameW")));
}

// The drives A: to Z: and the devices behind them.
size_t ReadDriveTable(DriveDevice* drives) {
  size_t count = 0;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    DriveDevice& entry = drives[count];
    entry.drive[0] = letter;
    entry.drive[1] = L':';
    entry.drive[2] = 0;
    DWORD length = QueryDosDeviceW(entry.drive, entry.device, MAX_PATH);
    // A letter without a device does not advance `count`, so the next letter overwrites its slot:
    // with only C: and E: mapped, they end up in drives[0] and drives[1], with no gap.
    if (length == 0) continue;
    entry.device[MAX_PATH - 1] = 0;
    ++count;
  }
  return count;
}

DWORD TranslateImageFileName(const wchar_t* devicePath, PathBuffer* imagePath) {
  // A program on a share: "\Device\Mup\server\share\..." is "\\server\share\...".
  static constexpr wchar_t kMup[] = L"\\Device\\Mup\\";
  size_t mupLength = sizeof(kMup) / sizeof(kMup[0]) - 1;
  bool onShare = true;
  // The first mismatch ends the loop, and a terminator is a mismatch too, so a path shorter than
  // the 12-character prefix is not read past its end.
  for (size_t i = 0; i < mupLength && onShare; ++i) onShare = devicePath[i] == kMup[i];
  if (onShare) {
    if (!imagePath->Assign(L"\\\\") || !imagePath->Append(devicePath + mupLength)) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    return ERROR_SUCCESS;
  }
  DriveDevice drives[26];
  size_t count = ReadDriveTable(drives);
  if (!TranslateDevicePath(devicePath, drives, count, imagePath)) return ERROR_PATH_NOT_FOUND;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ReadProcessImagePath(DWORD processId, PathBuffer* imagePath) {
  imagePath->Clear();
  // Looked up on each call: a function-local static would bring the C++
  // library's thread-safe initialization (about 100 KB) into the programs.
  const QueryFullProcessImageNameWFunction queryFull = QueryFullProcessImageNameFunction();
  if (queryFull != nullptr) {
    UniqueHandle process(OpenProcess(kQueryLimitedInformation, FALSE, processId));
    if (!process) return GetLastError();
    wchar_t path[MAX_PATH + 1];
    DWORD length = MAX_PATH + 1;
    if (!queryFull(process.get(), 0, path, &length)) {
      DWORD error = GetLastError();
      return error == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE : error;
    }
    if (!imagePath->Assign(path)) return ERROR_FILENAME_EXCED_RANGE;
    return ERROR_SUCCESS;
  }
  const GetProcessImageFileNameWFunction imageFileName = ProcessImageFileNameFunction();
  if (imageFileName == nullptr) return ERROR_PROC_NOT_FOUND;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  if (!process) return GetLastError();
  wchar_t devicePath[MAX_PATH + 64];
  DWORD length = imageFileName(process.get(), devicePath, MAX_PATH + 64);
  if (length == 0) return GetLastError();
  // A length of 324 or more may mean a cut path, so it is refused; this also keeps the terminator
  // written next inside the array, at index 323 at most.
  if (length >= MAX_PATH + 64) return ERROR_FILENAME_EXCED_RANGE;
  devicePath[length] = 0;
  return TranslateImageFileName(devicePath, imagePath);
}
