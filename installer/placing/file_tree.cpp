/*
 * Walks a folder tree depth first, handing each entry to the visitor before descending into it.
 * The first error, from a visit, a listing or an overlong path, unwinds through all levels and
 * ends the walk.
 */
#include "installer/placing/file_tree.h"

#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/unique_resource.h"

namespace {

DWORD WalkFolder(const PathBuffer& folder, size_t rootLength, TreeVisitor visit, void* context) {
  PathBuffer pattern;
  if (!pattern.Assign(folder.Get()) || !pattern.Append(L"\\*")) return ERROR_FILENAME_EXCED_RANGE;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW(pattern.Get(), &entry));
  if (!find) return GetLastError();
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    PathBuffer child;
    if (!child.Assign(folder.Get()) || !child.Append(L"\\") || !child.Append(entry.cFileName)) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    // The relative path points into `child`, so it is valid only during the visit. With root
    // "C:\A" (length 4), "C:\A\b\c" yields "\b\c".
    DWORD result = visit(context, child.Get(), child.Get() + rootLength, entry);
    if (result != ERROR_SUCCESS) return result;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    // A reparse point (a junction, say) leads out of the tree: its target is
    // not part of it.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    result = WalkFolder(child, rootLength, visit, context);
    if (result != ERROR_SUCCESS) return result;
  } while (FindNextFileW(find.get(), &entry));
  // FindNextFileW fails both at the end and on a real error; only the last error tells them apart.
  DWORD last = GetLastError();
  return last == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : last;
}

}  // namespace

DWORD WalkTree(const wchar_t* folder, TreeVisitor visit, void* context) {
  PathBuffer root;
  if (!root.Assign(folder)) return ERROR_FILENAME_EXCED_RANGE;
  return WalkFolder(root, root.Length(), visit, context);
}
