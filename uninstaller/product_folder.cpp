#include "uninstaller/product_folder.h"

#include <windows.h>

#include <shlobj.h>

#include "common/fixed_string.h"
#include "common/folder_path.h"

namespace {

// Folders no uninstall may take, by their shell ids.
const int kProtectedFolders[] = {
    CSIDL_WINDOWS,          CSIDL_SYSTEM,          CSIDL_PROGRAM_FILES,
    CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROFILE,
    CSIDL_PERSONAL,         CSIDL_APPDATA,         CSIDL_LOCAL_APPDATA,
    CSIDL_COMMON_APPDATA,   CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_STARTMENU,        CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS,
    CSIDL_COMMON_PROGRAMS,  CSIDL_FONTS,
};

// The full form of `path` without trailing backslashes. False when it
// cannot be had in full.
bool Normalize(const wchar_t* path, PathBuffer* full) {
  DWORD length = GetFullPathNameW(path, PathBuffer::kCapacity, full->Data(), nullptr);
  if (length == 0 || length >= PathBuffer::kCapacity) return false;
  full->Sync();
  wchar_t* text = full->Data();
  size_t end = full->Length();
  while (end > 0 && text[end - 1] == L'\\') --end;
  text[end] = 0;
  full->Sync();
  return !full->Empty();
}

bool SameText(const wchar_t* a, const wchar_t* b, int length) {
  return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a, length, b, length) == CSTR_EQUAL;
}

// True when `folder` is `candidate` or lies below it.
bool IsOrContains(const PathBuffer& candidate, const wchar_t* folder) {
  PathBuffer full;
  if (!Normalize(folder, &full) || full.Length() < candidate.Length()) return false;
  int length = static_cast<int>(candidate.Length());
  if (!SameText(candidate.Get(), full.Get(), length)) return false;
  return full.Length() == candidate.Length() || full.Get()[length] == L'\\';
}

}  // namespace

bool IsRemovableProductFolder(const wchar_t* path) {
  if (!IsFullFolderPath(path)) return false;
  PathBuffer candidate;
  // "C:\Apps\.." is a drive as well.
  if (!Normalize(path, &candidate) || !IsFullFolderPath(candidate.Get())) return false;

  PathBuffer folder;
  for (int id : kProtectedFolders) {
    folder.Clear();
    HRESULT result = SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, folder.Data());
    folder.Sync();
    if (SUCCEEDED(result) && !folder.Empty() && IsOrContains(candidate, folder.Get())) return false;
  }
  // A 32-bit program hears of the 32-bit Program Files only.
  DWORD length = GetEnvironmentVariableW(L"ProgramW6432", folder.Data(), PathBuffer::kCapacity);
  folder.Sync();
  if (length > 0 && length < PathBuffer::kCapacity && IsOrContains(candidate, folder.Get())) return false;
  length = GetTempPathW(PathBuffer::kCapacity, folder.Data());
  folder.Sync();
  if (length > 0 && length < PathBuffer::kCapacity && IsOrContains(candidate, folder.Get())) return false;
  return true;
}
