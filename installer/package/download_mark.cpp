#include "installer/package/download_mark.h"

#include "common/fixed_string.h"
#include "common/unlocked_open.h"
#include "installer/placing/file_tree.h"

namespace {

constexpr wchar_t kStreamSuffix[] = L":Zone.Identifier";

DWORD RemoveMarkOfEntry(void* context, const wchar_t* fullPath, const wchar_t* /*relativePath*/,
                        const WIN32_FIND_DATAW& entry) {
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_SUCCESS;
  DWORD result = RemoveDownloadMark(fullPath);
  auto* firstFailure = static_cast<DWORD*>(context);
  if (result != ERROR_SUCCESS && *firstFailure == ERROR_SUCCESS) *firstFailure = result;
  // The failure travels through the context instead, apart from the walk's own result.
  return ERROR_SUCCESS;
}

}  // namespace

DWORD RemoveDownloadMark(const wchar_t* file) {
  PathBuffer stream;
  if (!stream.Assign(file) || !stream.Append(kStreamSuffix)) return ERROR_FILENAME_EXCED_RANGE;
  // The installed files are every user's to read, their marks too: the
  // deletion never waits on another account's oplock (DeleteFileUnlocked).
  return DeleteFileUnlocked(stream.Get());
}

DWORD RemoveDownloadMarks(const wchar_t* folder) {
  DWORD firstFailure = ERROR_SUCCESS;
  DWORD walk = WalkTree(folder, RemoveMarkOfEntry, &firstFailure);
  // The walk's own error shows only when no deletion failed.
  return firstFailure != ERROR_SUCCESS ? firstFailure : walk;
}
