#include "common/folder_tree.h"

#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/unique_resource.h"

namespace {

// One entry of a folder being deleted: links as links, folders by recursion.
DWORD DeleteEntry(const wchar_t* path, DWORD attributes);

DWORD DeleteContentsAndFolder(const wchar_t* folder) {
  PathBuffer pattern;
  if (!ComposeFolderFile(folder, L"\\*", &pattern)) return ERROR_FILENAME_EXCED_RANGE;
  DWORD firstError = ERROR_SUCCESS;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW(pattern.Get(), &entry));
  if (find) {
    do {
      if (IsDotEntry(entry.cFileName)) continue;
      PathBuffer name;
      PathBuffer path;
      DWORD error = name.Assign(L"\\") && name.Append(entry.cFileName) &&
                            ComposeFolderFile(folder, name.Get(), &path)
                        ? DeleteEntry(path.Get(), entry.dwFileAttributes)
                        : ERROR_FILENAME_EXCED_RANGE;
      if (firstError == ERROR_SUCCESS) firstError = error;
    } while (FindNextFileW(find.get(), &entry));
  }
  find.reset();
  if (!RemoveDirectoryW(folder) && firstError == ERROR_SUCCESS) firstError = GetLastError();
  return firstError;
}

DWORD DeleteEntry(const wchar_t* path, DWORD attributes) {
  bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    BOOL removed = isFolder ? RemoveDirectoryW(path) : DeleteFileW(path);
    return removed ? ERROR_SUCCESS : GetLastError();
  }
  if (isFolder) return DeleteContentsAndFolder(path);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    (void)SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);  // the delete says if it mattered
  }
  return DeleteFileW(path) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

DWORD DeleteFolderTree(const wchar_t* folder) {
  DWORD attributes = GetFileAttributesW(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
  DWORD result = DeleteEntry(folder, attributes);
  if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
  return result != ERROR_SUCCESS ? result : ERROR_DIR_NOT_EMPTY;
}
