#include "installer/placing/target_folder.h"

#include <shlobj.h>

#include "common/folder_path.h"
#include "common/unique_resource.h"
#include "installer/placing/file_tree.h"

namespace {

// True when `name` (starting with a backslash) in `folder` is an existing
// file (not a folder).
bool IsEmptyFolder(const wchar_t* folder) {
  PathBuffer pattern;
  if (!pattern.Assign(folder) || !pattern.Append(L"\\*")) return false;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW(pattern.Get(), &entry));
  if (!find) return false;
  do {
    if (!IsDotEntry(entry.cFileName)) return false;
  } while (FindNextFileW(find.get(), &entry));
  return true;
}

// Stops the walk at the first entry of the target that the package's product
// folder does not list as the same kind of entry.
DWORD CheckInPackage(void* context, const wchar_t* /*fullPath*/, const wchar_t* relativePath,
                     const WIN32_FIND_DATAW& entry) {
  const PackageList* product = static_cast<const PackageList*>(context);
  const wchar_t* name = relativePath + 1;  // after the backslash
  size_t length = 0;
  while (name[length] != 0) ++length;
  long found = product->Find(name, length);
  if (found < 0) return ERROR_FILE_NOT_FOUND;
  bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isFolder != product->At(static_cast<DWORD>(found)).folder) return ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

}  // namespace

TargetForm CheckTargetForm(const wchar_t* path) {
  size_t length = 0;
  while (path[length] != 0) ++length;
  if (length > kMaxTargetLength) return TargetForm::kTooLong;
  return IsFullFolderPath(path) ? TargetForm::kUsable : TargetForm::kNotFull;
}

TargetContent InspectTarget(const wchar_t* path, const PackageList& product) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return TargetContent::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return TargetContent::kForeign;
  if (IsEmptyFolder(path)) return TargetContent::kClearable;
  if (HoldsInstallation(path)) return TargetContent::kClearable;
  // A walk that could not look at everything proves nothing.
  if (WalkTree(path, CheckInPackage, const_cast<PackageList*>(&product)) == ERROR_SUCCESS) {
    return TargetContent::kClearable;
  }
  return TargetContent::kForeign;
}

bool FindNearestExistingFolder(const wchar_t* path, PathBuffer* folder) {
  if (!folder->Assign(path)) {
    folder->Clear();
    return false;
  }
  for (;;) {
    DWORD attributes = GetFileAttributesW(folder->Get());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
      folder->Clear();
      return false;
    }
    // Up one level: cut at the last backslash, keeping the one of a root
    // ("C:\").
    wchar_t* text = folder->Data();
    size_t cut = folder->Length();
    while (cut > 0 && text[cut - 1] != L'\\') --cut;
    if (cut == 0) {
      folder->Clear();
      return false;
    }
    size_t keep = cut - 1;
    if (keep == 0 || text[keep - 1] == L':' || text[keep - 1] == L'\\') keep = cut;
    if (keep == folder->Length()) {
      folder->Clear();
      return false;
    }
    text[keep] = 0;
    folder->Sync();
  }
}

bool ComposeDefaultTarget(PathBuffer* path) {
  return ComposeShellFolderFile(CSIDL_PROGRAM_FILES, L"\\Quillvane", path);
}
