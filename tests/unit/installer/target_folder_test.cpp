/*
 * Checks the judgement of a target folder from its path and its contents, where InspectTarget
 * takes the path alone and has no package to compare with. The form table needs no disk; the
 * content tests build folders below a temporary root that is deleted before and after each test.
 * Clearable means empty or holding both installed programs as files.
 */
#include "installer/target_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A path must name a folder below a drive or share root: "\\server\\Q" fails because its share
// name is empty, and "1:\Q" because a digit is no drive letter. Too long wins over not full, as
// the 300 letters show.
TEST(TargetFolder, FormTable) {
  struct Case {
    std::wstring path;
    TargetForm expected;
  } cases[] = {
      {L"C:\\Program Files\\Quillvane", TargetForm::kUsable},
      {L"d:\\Q", TargetForm::kUsable},
      {L"C:\\Q\\", TargetForm::kUsable},
      {L"\\\\server\\share\\Quillvane", TargetForm::kUsable},
      {L"C:\\", TargetForm::kNotFull},
      {L"C:\\\\", TargetForm::kNotFull},
      {L"C:", TargetForm::kNotFull},
      {L"C:Quillvane", TargetForm::kNotFull},
      {L"Quillvane", TargetForm::kNotFull},
      {L"\\Quillvane", TargetForm::kNotFull},
      {L"", TargetForm::kNotFull},
      {L"\\\\server\\share", TargetForm::kNotFull},
      {L"\\\\server\\share\\", TargetForm::kNotFull},
      {L"\\\\server\\\\Q", TargetForm::kNotFull},
      {L"1:\\Q", TargetForm::kNotFull},
      // "\uninstall.exe" (14 characters) must fit behind the folder in MAX_PATH.
      {L"C:\\" + std::wstring(242, L'q'), TargetForm::kUsable},
      {L"C:\\" + std::wstring(243, L'q'), TargetForm::kTooLong},
      {std::wstring(300, L'q'), TargetForm::kTooLong},
  };
  EXPECT_EQ(245u, kMaxTargetLength);
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.expected), static_cast<int>(CheckTargetForm(c.path.c_str())))
        << c.path;
  }
}

class TargetContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the process so that parallel runs do not delete each other's folders.
    root_ = fs::temp_directory_path() / ("qv-target-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates no folders, so the parent has to be there first.
  void Touch(const fs::path& file) { std::ofstream(file) << "x"; }
  TargetContent Inspect(const fs::path& path) { return InspectTarget(path.wstring().c_str()); }

  fs::path root_;
};

TEST_F(TargetContentTest, OnlyEmptyFoldersAndInstallationsAreClearable) {
  EXPECT_EQ(TargetContent::kMissing, Inspect(root_ / "missing"));

  fs::create_directories(root_ / "empty");
  EXPECT_EQ(TargetContent::kClearable, Inspect(root_ / "empty"));

  fs::create_directories(root_ / "installed" / "locales");
  Touch(root_ / "installed" / "chrome.exe");
  Touch(root_ / "installed" / "uninstall.exe");
  // The extra file shows that an installation stays clearable with files of the user's in it.
  Touch(root_ / "installed" / "user-notes.txt");
  EXPECT_EQ(TargetContent::kClearable, Inspect(root_ / "installed"));

  // chrome.exe alone does not count as an installation; uninstall.exe has to be there too.
  fs::create_directories(root_ / "halfway");
  Touch(root_ / "halfway" / "chrome.exe");
  EXPECT_EQ(TargetContent::kForeign, Inspect(root_ / "halfway"));

  fs::create_directories(root_ / "documents");
  Touch(root_ / "documents" / "letter.txt");
  EXPECT_EQ(TargetContent::kForeign, Inspect(root_ / "documents"));

  // Names alone do not make an installation: folders called so do not count.
  fs::create_directories(root_ / "lookalike" / "chrome.exe");
  fs::create_directories(root_ / "lookalike" / "uninstall.exe");
  EXPECT_EQ(TargetContent::kForeign, Inspect(root_ / "lookalike"));

  // A subfolder is content as well, even when it is empty itself.
  fs::create_directories(root_ / "only-subfolder" / "sub");
  EXPECT_EQ(TargetContent::kForeign, Inspect(root_ / "only-subfolder"));

  Touch(root_ / "a-file");
  EXPECT_EQ(TargetContent::kForeign, Inspect(root_ / "a-file"));
}

}  // namespace
