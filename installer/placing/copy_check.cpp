#include "installer/placing/copy_check.h"

#include "common/fixed_string.h"
#include "installer/placing/target_folder.h"

namespace {

ULONGLONG FileSize(DWORD high, DWORD low) { return (static_cast<ULONGLONG>(high) << 32) | low; }

// A copy onto a full volume leaves files missing or empty while the copy
// reports success; say so rather than blaming the file.
DWORD MissingDataError(const wchar_t* targetPath, ULONGLONG missingBytes, DWORD otherwise) {
  PathBuffer folder;
  ULARGE_INTEGER freeBytes;
  if (!FindNearestExistingFolder(targetPath, &folder) ||
      !GetDiskFreeSpaceExW(folder.Get(), &freeBytes, nullptr, nullptr)) {
    return otherwise;
  }
  return freeBytes.QuadPart < missingBytes ? ERROR_DISK_FULL : otherwise;
}

// The entry must have arrived in the target folder as the same kind, and a
// file with all its bytes.
DWORD CheckArrived(const wchar_t* target, const PackageEntry& entry) {
  PathBuffer targetChild;
  if (!targetChild.Assign(target) || !targetChild.Append(L"\\") || !targetChild.Append(entry.name)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  ULONGLONG expected = entry.size;
  WIN32_FILE_ATTRIBUTE_DATA arrived;
  if (!GetFileAttributesExW(targetChild.Get(), GetFileExInfoStandard, &arrived)) {
    return MissingDataError(target, expected, ERROR_FILE_NOT_FOUND);
  }
  bool targetIsFolder = (arrived.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (entry.folder != targetIsFolder) return ERROR_FILE_NOT_FOUND;
  if (entry.folder) return ERROR_SUCCESS;
  ULONGLONG arrivedSize = FileSize(arrived.nFileSizeHigh, arrived.nFileSizeLow);
  if (arrivedSize == expected) return ERROR_SUCCESS;
  return MissingDataError(target, arrivedSize < expected ? expected - arrivedSize : 0, ERROR_WRITE_FAULT);
}

}  // namespace

DWORD CheckCopiedTree(const PackageList& product, const wchar_t* targetFolder) {
  DWORD attributes = GetFileAttributesW(targetFolder);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  for (DWORD i = 0; i < product.Count(); ++i) {
    DWORD arrived = CheckArrived(targetFolder, product.At(i));
    if (arrived != ERROR_SUCCESS) return arrived;
  }
  return ERROR_SUCCESS;
}
