/*
 * Checks the steps that decide whether a folder may become the installation folder: the form of
 * its path, what already lies there, and which existing folder is nearest above it. The form is
 * judged from a table of texts, with nothing created on disk. Content is judged on real folders
 * below a temporary root that the fixture clears before and after each test, against a PackageList
 * that is either empty or read by ListFolder from a small made-up package. The walk upwards starts
 * from the system's own Windows folder.
 */
#include "installer/placing/target_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Length is decided ahead of form: the last row, 300 letters without a drive, is no full path
// either, yet the answer is kTooLong.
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
      // "." and ".." would let the folder look like another one.
      {L"C:\\Program Files\\..\\Quillvane", TargetForm::kNotFull},
      {L"C:\\Program Files\\.\\Quillvane", TargetForm::kNotFull},
      {L"C:\\Apps\\..", TargetForm::kNotFull},
      {L"C:\\Apps\\.\\", TargetForm::kNotFull},
      {L"\\\\server\\share\\..\\Q", TargetForm::kNotFull},
      {L"C:\\..\\Q", TargetForm::kNotFull},
      {L"C:\\Apps/../Q", TargetForm::kNotFull},
      {L"C:\\Apps\\..Q\\.hidden", TargetForm::kUsable},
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
    // The process id keeps test runs going on at the same time out of each other's folders;
    // remove_all then clears what an earlier process with the same id may have left.
    root_ = fs::temp_directory_path() / ("qv-target-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The stream does not create folders, so the parent must exist before the call. The temporary
  // closes the file at the end of the statement, before anything inspects it.
  void Touch(const fs::path& file) { std::ofstream(file) << "x"; }
  // Against an empty package: no partial copy.
  TargetContent Inspect(const fs::path& path) {
    PackageList nothing;
    return InspectTarget(path.wstring().c_str(), nothing);
  }

  fs::path root_;
};

TEST_F(TargetContentTest, OnlyEmptyFoldersAndInstallationsAreClearable) {
  EXPECT_EQ(TargetContent::kMissing, Inspect(root_ / "missing"));

  fs::create_directories(root_ / "empty");
  EXPECT_EQ(TargetContent::kClearable, Inspect(root_ / "empty"));

  // Both program files are there, so this counts as an installation, and the user's own file
  // beside them does not change that.
  fs::create_directories(root_ / "installed" / "locales");
  Touch(root_ / "installed" / "chrome.exe");
  Touch(root_ / "installed" / "uninstall.exe");
  Touch(root_ / "installed" / "user-notes.txt");
  EXPECT_EQ(TargetContent::kClearable, Inspect(root_ / "installed"));

  // One of the two program files is not enough when no package list can explain it.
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

  // A subfolder without any files already makes the folder not empty.
  fs::create_directories(root_ / "only-subfolder" / "sub");
  EXPECT_EQ(TargetContent::kForeign, Inspect(root_ / "only-subfolder"));

  // The path itself exists but is a file: that is kForeign, not kMissing.
  Touch(root_ / "a-file");
  EXPECT_EQ(TargetContent::kForeign, Inspect(root_ / "a-file"));
}

// What an interrupted install left is cleared; one entry the package does
// not have, at any depth, keeps the folder the user's.
TEST_F(TargetContentTest, PartialCopiesOfThePackageAreClearable) {
  const fs::path product = root_ / "package" / "Quillvane";
  fs::create_directories(product / "locales");
  fs::create_directories(product / "MEIPreload" / "empty");
  for (const char* name : {"chrome.exe", "uninstall.exe", "resources.pak", "locales/de.pak"}) {
    Touch(product / name);
  }
  PackageList listed;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ListFolder(product.wstring().c_str(), &listed));
  // Folders are entries too: four files plus "locales", "MEIPreload" and "MEIPreload/empty" make
  // 7.
  ASSERT_EQ(7u, listed.Count());
  // No row has both chrome.exe and uninstall.exe, so kClearable must come from the match with the
  // package and not from the rule for installations.
  struct Case {
    const char* label;
    std::vector<const char*> files;    // below the target
    std::vector<const char*> folders;  // below the target
    TargetContent expected;
  } cases[] = {
      {"two files", {"resources.pak", "chrome.exe"}, {}, TargetContent::kClearable},
      {"nested", {"locales/de.pak"}, {"locales", "MEIPreload/empty"}, TargetContent::kClearable},
      {"a file of the user's", {"resources.pak", "notes.txt"}, {}, TargetContent::kForeign},
      {"deep file of the user's", {"locales/de.pak", "locales/mine.txt"}, {"locales"}, TargetContent::kForeign},
      {"a folder of the user's", {"resources.pak"}, {"MEIPreload/mine"}, TargetContent::kForeign},
      {"a folder where the package has a file", {}, {"resources.pak"}, TargetContent::kForeign},
      {"a file where the package has a folder", {"locales"}, {}, TargetContent::kForeign},
      {"names in other letters", {"Locales/DE.pak", "CHROME.EXE"}, {"LOCALES"}, TargetContent::kClearable},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path target = root_ / ("target" + std::to_string(index++));
    fs::create_directories(target);
    // Missing parents are made as well: "MEIPreload/mine" also creates "MEIPreload", which the
    // package has, so "mine" alone makes that row foreign.
    for (const char* folder : c.folders) fs::create_directories(target / folder);
    for (const char* file : c.files) {
      fs::create_directories((target / file).parent_path());
      Touch(target / file);
    }
    EXPECT_EQ(c.expected, InspectTarget(target.wstring().c_str(), listed));
  }
}

// A folder that exists is its own answer; otherwise the last parts are dropped until one does,
// three of them for "no-such\deeper\still". A file met on the way ends the walk with no result,
// although the Windows folder above it exists.
TEST(NearestExistingFolder, WalksUpToAFolderThatExists) {
  wchar_t windows[MAX_PATH] = {};
  ASSERT_NE(0u, GetWindowsDirectoryW(windows, MAX_PATH));
  const std::wstring system = windows;
  struct Case {
    std::wstring path;
    std::wstring expected;  // "" = none
  } cases[] = {
      {system, system},
      {system + L"\\no-such\\deeper\\still", system},
      {L"C:\\no-such-folder-qv", L"C:\\"},
      {L"C:\\", L"C:\\"},
      {system + L"\\notepad.exe\\below", L""},  // a file on the way
      {L"Q:\\nothing\\here", L""},              // no such drive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    PathBuffer folder;
    bool found = FindNearestExistingFolder(c.path.c_str(), &folder);
    EXPECT_EQ(!c.expected.empty(), found);
    // Checked for failures too: when nothing is found, the buffer must be left empty.
    EXPECT_EQ(c.expected, std::wstring(folder.Get()));
  }
}

}  // namespace
