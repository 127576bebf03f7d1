/*
 * Checks which folders the uninstaller may delete. IsRemovableProductFolder is given paths in many
 * spellings and must refuse roots, shared system and user folders, and paths that cannot be
 * resolved. ExamineProductFolder then also looks at the contents and answers with a state and a
 * reason. The fixture supplies real folders under one scratch path, while the protected ones are
 * looked up on the running system, so some tests touch the real Start menu folder or the process
 * environment and must put them back.
 */
#include "uninstaller/product_folder.h"

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::wstring Folder(int id) {
  wchar_t path[MAX_PATH] = {};
  // A failed lookup marks the calling test as failed but does not stop it.
  EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path)) << id;
  return path;
}

std::wstring Parent(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

std::wstring ShortForm(const std::wstring& path) {
  wchar_t shortPath[MAX_PATH] = {};
  DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
  // The call returns 0 on failure and the size it needs when the buffer is too small, so only a
  // length between the two means that shortPath was filled.
  return length > 0 && length < MAX_PATH ? std::wstring(shortPath) : std::wstring();
}

void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // caller goes on.
  std::ofstream(file) << "x";
}

// Folders the cases below need to exist: only an existing folder can be
// resolved to its long form, and one that cannot is never removable.
class ProductFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ignored;
    // Clears what an interrupted run may have left. The error is ignored because the folder is
    // normally missing here.
    fs::remove_all(work_, ignored);
    fs::create_directories(work_ / L"Apps" / L"Quillvane");
    // Both names are longer than eight characters, so each can have a short form that differs from
    // the long one.
    fs::create_directories(work_ / L"Long Folder Name" / L"Quillvane");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }
  const fs::path work_ = L"C:\\qv-product-folder";
};

TEST_F(ProductFolder, OnlyAFolderOfItsOwnMayBeDeleted) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring apps = (work_ / L"Apps" / L"Quillvane").wstring();
  // The share spellings below cut the first three characters, "C:\", and put the rest behind
  // "C$\", so they name this same folder only when it lies on drive C.
  const std::wstring startMenu = Folder(CSIDL_STARTMENU);
  struct Case {
    std::wstring path;
    bool removable;
  } cases[] = {
      {apps, true},
      {apps + L"\\", true},
      {(work_ / L"Apps" / L"Quillvane" / L".." / L"Quillvane").wstring(), true},
      {ShortForm((work_ / L"Long Folder Name" / L"Quillvane").wstring()), true},  // resolved, then fine
      {(work_ / L"Apps" / L"Missing").wstring(), false},  // cannot be resolved to its long form
      {L"\\\\server\\share\\Quillvane", false},           // unreachable: cannot be resolved either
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
      // Other spellings of a protected folder.
      {ShortForm(startMenu), false},
      {L"\\\\?\\" + startMenu, false},
      {L"\\\\.\\" + startMenu, false},
      {L"\\\\localhost\\C$\\" + startMenu.substr(3), false},
      {L"\\\\127.0.0.1\\C$\\" + startMenu.substr(3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.removable, IsRemovableProductFolder(c.path.c_str())) << c.path;
  }
  // Letter case does not matter to Windows.
  std::wstring windows = Folder(CSIDL_WINDOWS);
  for (wchar_t& c : windows) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_FALSE(IsRemovableProductFolder(windows.c_str()));
}

// A 32-bit program on 64-bit Windows before Windows 7 has no ProgramW6432:
// the 64-bit Program Files still counts as protected.
TEST_F(ProductFolder, The64BitProgramFilesWithoutProgramW6432) {
  BOOL wow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  if (!wow64) GTEST_SKIP() << "a 32-bit Windows has one Program Files";
  wchar_t native[MAX_PATH] = {};
  // A result of 0 means the variable is not set, and one of MAX_PATH or more means the value did
  // not fit; the test can use neither.
  DWORD length = GetEnvironmentVariableW(L"ProgramW6432", native, MAX_PATH);
  ASSERT_TRUE(length > 0 && length < MAX_PATH) << "the prefix should have a 64-bit Program Files";
  ASSERT_NE(Folder(CSIDL_PROGRAM_FILES), native) << "the 32-bit program sees the 32-bit folder";

  ASSERT_TRUE(SetEnvironmentVariableW(L"ProgramW6432", nullptr));
  // The answer is kept and checked only after the variable is restored, since later tests in this
  // process share the environment.
  bool removable = IsRemovableProductFolder(native);
  SetEnvironmentVariableW(L"ProgramW6432", native);
  EXPECT_FALSE(removable);
}

TEST_F(ProductFolder, OnlyAnInstallationIsDeleted) {
  struct Case {
    const char* what;
    std::vector<const wchar_t*> files;
    ProductFolderState expected;
  } cases[] = {
      {"both files", {L"chrome.exe", L"uninstall.exe"}, ProductFolderState::kInstallation},
      {"only chrome.exe", {L"chrome.exe", L"other.txt"}, ProductFolderState::kRefused},
      {"only uninstall.exe", {L"uninstall.exe"}, ProductFolderState::kRefused},
      {"chrome.exe as a folder", {L"chrome.exe\\inner.txt", L"uninstall.exe"}, ProductFolderState::kRefused},
  };
  const fs::path folder = work_ / L"Apps" / L"Quillvane";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder. Without this, "only uninstall.exe" would still find
    // the chrome.exe of the case before and count as an installation.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Touch creates parent folders, so the entry "chrome.exe\inner.txt" makes chrome.exe a folder,
    // which must not pass for the program file.
    for (const wchar_t* file : c.files) Touch(folder / file);
    const wchar_t* reason = nullptr;
    EXPECT_EQ(c.expected, ExamineProductFolder(folder.c_str(), &reason));
    ASSERT_NE(nullptr, reason);
    // The reason is set in every case, but it has text only for a refusal and is an empty string
    // otherwise.
    EXPECT_EQ(c.expected == ProductFolderState::kRefused, reason[0] != 0);
  }

  // Gone: nothing to delete, the uninstall goes on.
  const wchar_t* reason = nullptr;
  EXPECT_EQ(ProductFolderState::kGone, ExamineProductFolder((work_ / L"Missing").c_str(), &reason));
  EXPECT_EQ(ProductFolderState::kGone, ExamineProductFolder(L"", &reason));
  // A protected folder holding both files is still refused.
  const fs::path startMenu = Folder(CSIDL_STARTMENU);
  Touch(startMenu / L"chrome.exe");
  Touch(startMenu / L"uninstall.exe");
  ProductFolderState state = ExamineProductFolder(startMenu.c_str(), &reason);
  // The fixture's clean-up covers only work_, so the two files planted in the real Start menu
  // folder are removed here, before the result is checked.
  fs::remove(startMenu / L"chrome.exe");
  fs::remove(startMenu / L"uninstall.exe");
  EXPECT_EQ(ProductFolderState::kRefused, state);
}

}  // namespace
