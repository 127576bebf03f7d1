/*
 * Judges a folder proposed for the installation and supplies a default one. CheckTargetForm looks
 * at the text alone, while InspectTarget asks the disk what stands there at that moment. Both only
 * report; nothing is created or deleted here. Doubtful cases fall to kForeign, so a folder that
 * cannot be listed is not offered for clearing.
 */
#include "installer/target_folder.h"

#include <shlobj.h>

#include "common/folder_path.h"
#include "common/unique_resource.h"

namespace {

// True when `name` (starting with a backslash) in `folder` is an existing
// file (not a folder).
bool HasFile(const wchar_t* folder, const wchar_t* name) {
  PathBuffer path;
  if (!ComposeFolderFile(folder, name, &path)) return false;
  DWORD attributes = GetFileAttributesW(path.Get());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsEmptyFolder(const wchar_t* folder) {
  PathBuffer pattern;
  if (!pattern.Assign(folder) || !pattern.Append(L"\\*")) return false;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW(pattern.Get(), &entry));
  // A folder that cannot be searched counts as not empty.
  if (!find) return false;
  do {
    if (!IsDotEntry(entry.cFileName)) return false;
  } while (FindNextFileW(find.get(), &entry));
  return true;
}

}  // namespace

TargetForm CheckTargetForm(const wchar_t* path) {
  size_t length = 0;
  while (path[length] != 0) ++length;
  if (length > kMaxTargetLength) return TargetForm::kTooLong;
  return IsFullFolderPath(path) ? TargetForm::kUsable : TargetForm::kNotFull;
}

TargetContent InspectTarget(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return TargetContent::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return TargetContent::kForeign;
  if (IsEmptyFolder(path)) return TargetContent::kClearable;
  if (HasFile(path, L"\\chrome.exe") && HasFile(path, L"\\uninstall.exe")) return TargetContent::kClearable;
  return TargetContent::kForeign;
}

bool ComposeDefaultTarget(PathBuffer* path) {
  return ComposeShellFolderFile(CSIDL_PROGRAM_FILES, L"\\Quillvane", path);
}
