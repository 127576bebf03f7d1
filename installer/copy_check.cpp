/*
 * Compares a copied tree with its source by name, kind and size, and returns the first difference
 * as a Windows error. CheckCopiedTree settles the two roots, then CheckFolder walks the source
 * depth first and looks up each entry in the target. File contents are not read, and extra entries
 * in the target go unnoticed, since only the source is listed. Where data is missing,
 * MissingDataError decides whether a full disk explains it.
 */
#include "installer/copy_check.h"

#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/unique_resource.h"

namespace {

ULONGLONG FileSize(const WIN32_FIND_DATAW& entry) {
  // Widened before the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 5 give
  // 4294967301.
  return (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

// A copy onto a full volume leaves files missing or empty while the copy
// reports success; say so rather than blaming the file.
DWORD MissingDataError(const wchar_t* targetPath, ULONGLONG missingBytes, DWORD otherwise) {
  PathBuffer folder;
  if (!folder.Assign(targetPath)) return otherwise;
  ULARGE_INTEGER freeBytes;
  // GetDiskFreeSpaceExW takes any folder of the volume; walk up until one exists.
  for (;;) {
    if (GetDiskFreeSpaceExW(folder.Get(), &freeBytes, nullptr, nullptr)) break;
    wchar_t* text = folder.Data();
    size_t cut = folder.Length();
    while (cut > 0 && text[cut - 1] != L'\\') --cut;
    if (cut <= 1) return otherwise;
    // Cuts the last component: "C:\A\B" becomes "C:\A".
    text[cut - 1] = 0;
    folder.Sync();
  }
  // With 6 MB missing, 1 MB free reports a full disk, while 8 MB free gives the caller's own
  // error.
  return freeBytes.QuadPart < missingBytes ? ERROR_DISK_FULL : otherwise;
}

DWORD CheckFolder(const PathBuffer& source, const PathBuffer& target) {
  PathBuffer pattern;
  if (!pattern.Assign(source.Get()) || !pattern.Append(L"\\*")) return ERROR_FILENAME_EXCED_RANGE;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW(pattern.Get(), &entry));
  if (!find) return GetLastError();
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    PathBuffer sourceChild;
    PathBuffer targetChild;
    if (!sourceChild.Assign(source.Get()) || !sourceChild.Append(L"\\") ||
        !sourceChild.Append(entry.cFileName) || !targetChild.Assign(target.Get()) ||
        !targetChild.Append(L"\\") || !targetChild.Append(entry.cFileName)) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    WIN32_FILE_ATTRIBUTE_DATA arrived;
    if (!GetFileAttributesExW(targetChild.Get(), GetFileExInfoStandard, &arrived)) {
      return MissingDataError(target.Get(), FileSize(entry), ERROR_FILE_NOT_FOUND);
    }
    bool sourceIsFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool targetIsFolder = (arrived.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (sourceIsFolder != targetIsFolder) return ERROR_FILE_NOT_FOUND;
    if (sourceIsFolder) {
      DWORD result = CheckFolder(sourceChild, targetChild);
      if (result != ERROR_SUCCESS) return result;
      continue;
    }
    ULONGLONG arrivedSize =
        (static_cast<ULONGLONG>(arrived.nFileSizeHigh) << 32) | arrived.nFileSizeLow;
    if (arrivedSize != FileSize(entry)) {
      // A file that arrived larger misses nothing; 0 can never exceed the free space, so the
      // result is ERROR_WRITE_FAULT.
      ULONGLONG missing = arrivedSize < FileSize(entry) ? FileSize(entry) - arrivedSize : 0;
      return MissingDataError(target.Get(), missing, ERROR_WRITE_FAULT);
    }
  } while (FindNextFileW(find.get(), &entry));
  // The loop also ends when the listing itself fails; only ERROR_NO_MORE_FILES means that every
  // entry was compared.
  DWORD last = GetLastError();
  return last == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : last;
}

}  // namespace

DWORD CheckCopiedTree(const wchar_t* sourceFolder, const wchar_t* targetFolder) {
  PathBuffer source;
  PathBuffer target;
  if (!source.Assign(sourceFolder) || !target.Assign(targetFolder)) return ERROR_FILENAME_EXCED_RANGE;
  // CheckFolder looks only at entries inside the roots, so without this test an empty source would
  // pass with no target folder at all.
  DWORD attributes = GetFileAttributesW(target.Get());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  return CheckFolder(source, target);
}
