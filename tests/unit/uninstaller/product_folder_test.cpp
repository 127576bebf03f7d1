#include "uninstaller/product_folder.h"

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace {

std::wstring Folder(int id) {
  wchar_t path[MAX_PATH] = {};
  EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path)) << id;
  return path;
}

std::wstring Parent(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

TEST(ProductFolder, OnlyAFolderOfItsOwnMayBeDeleted) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  struct Case {
    std::wstring path;
    bool removable;
  } cases[] = {
      {L"C:\\Program Files\\Quillvane", true},
      {L"C:\\Apps\\Quillvane", true},
      {L"C:\\Apps\\Quillvane\\", true},
      {L"\\\\server\\share\\Quillvane", true},
      {Folder(CSIDL_LOCAL_APPDATA) + L"\\Quillvane\\Application", true},  // inside the profile is fine
      {L"", false},
      {L"C:\\", false},
      {L"C:", false},
      {L"Quillvane", false},
      {L"C:\\Apps\\..", false},
      {L"\\\\server\\share", false},
      {Folder(CSIDL_WINDOWS), false},
      {Folder(CSIDL_SYSTEM), false},
      {Folder(CSIDL_PROGRAM_FILES), false},
      {Folder(CSIDL_PROGRAM_FILES) + L"\\", false},
      {Folder(CSIDL_PROFILE), false},
      {Parent(Folder(CSIDL_PROFILE)), false},  // holds every profile
      {Folder(CSIDL_DESKTOPDIRECTORY), false},
      {Folder(CSIDL_COMMON_PROGRAMS), false},
      {Folder(CSIDL_APPDATA), false},
      {Folder(CSIDL_FONTS), false},
      {temp, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.removable, IsRemovableProductFolder(c.path.c_str()))
        << c.path;
  }
  // Letter case does not matter to Windows.
  std::wstring windows = Folder(CSIDL_WINDOWS);
  for (wchar_t& c : windows) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_FALSE(IsRemovableProductFolder(windows.c_str()));
}

}  // namespace
