/*
 * Checks and builds Windows paths as text, asking the system only for a shell folder's path and
 * for file attributes. Composed paths go into a PathBuffer that is fit for use only after a true
 * return. ComposeFolderFile does the joining for the shell folder and installation lookups and
 * adds no separator, so file names carry their own leading backslash.
 */
#include "common/folder_path.h"

#include <shlobj.h>

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Length of the root of `path`: 3 for "X:\", the length through the
// backslash after the share for "\\server\share\", or 0 when the path is
// neither (relative, drive-relative, or a UNC path without a share).
unsigned RootLength(const wchar_t* path) {
  // Each test runs only when the one before it held, so an empty or short path is not read past
  // its terminating zero.
  if (IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) return 3;
  if (!IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
  // For "\\srv\c\x", `i` moves from 2 to 6 past the server, then to 8 past the share.
  unsigned i = 2;
  for (int parts = 0; parts < 2; ++parts) {
    unsigned start = i;
    while (path[i] != 0 && !IsSeparator(path[i])) ++i;
    if (i == start || path[i] == 0) return 0;  // empty server or share, or nothing below
    ++i;
  }
  return i;
}

}  // namespace

bool IsFullFolderPath(const wchar_t* path) {
  unsigned root = RootLength(path);
  if (root == 0) return false;
  for (const wchar_t* c = path + root; *c != 0; ++c) {
    if (!IsSeparator(*c)) return true;
  }
  return false;
}

bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool ComposeFolderFile(const wchar_t* folder, const wchar_t* name, PathBuffer* path) {
  if (folder[0] == 0) return false;
  return path->Assign(folder) && path->Append(name);
}

bool ComposeParentFolder(const wchar_t* path, PathBuffer* parent) {
  if (parent->Assign(path)) {
    wchar_t* text = parent->Data();
    size_t cut = parent->Length();
    while (cut > 0 && text[cut - 1] == L'\\') --cut;
    while (cut > 0 && text[cut - 1] != L'\\') --cut;
    // For "C:\Apps\Quillvane\", `cut` is 8 here, and the zero at index 7 leaves "C:\Apps". "C:\"
    // ends at 0 and "\x" at 1, so both fail.
    if (cut >= 2) {
      text[cut - 1] = 0;
      parent->Sync();
      return true;
    }
  }
  parent->Clear();
  return false;
}

bool ComposeShellFolderFile(int csidl, const wchar_t* name, PathBuffer* path) {
  PathBuffer folder;
  HRESULT result = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder.Data());
  folder.Sync();
  if (SUCCEEDED(result) && ComposeFolderFile(folder.Get(), name, path)) return true;
  path->Clear();
  return false;
}

namespace {

bool HoldsFile(const wchar_t* folder, const wchar_t* name) {
  PathBuffer path;
  if (!ComposeFolderFile(folder, name, &path)) return false;
  DWORD attributes = GetFileAttributesW(path.Get());
  // A folder bearing the file's name does not count.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool HoldsInstallation(const wchar_t* folder) {
  return HoldsFile(folder, L"\\chrome.exe") && HoldsFile(folder, L"\\uninstall.exe");
}
