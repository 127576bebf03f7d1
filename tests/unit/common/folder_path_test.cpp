/*
 * Checks how folder and file names are joined into a PathBuffer, how a path's parent is found, and
 * which names count as dot entries. A result is either complete or refused with false, never a
 * shortened path that could name something else.
 */
#include "common/folder_path.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FolderPath, FileNamesAreRefusedRatherThanCut) {
  // "\Quillvane.lnk" is 14 characters: 245 + 14 = 259 fills MAX_PATH.
  const std::wstring fits = L"C:\\" + std::wstring(242, L'a');
  struct Case {
    std::wstring folder;
    bool composed;
  } cases[] = {
      {fits, true},
      {fits + L"b", false},
      {L"", false},  // would name the root of the current drive
  };
  // With the extra "b" the path has 246 + 14 = 260 characters, which leaves no place for the NUL.
  for (const Case& c : cases) {
    PathBuffer path;
    ASSERT_EQ(c.composed, ComposeFolderFile(c.folder.c_str(), L"\\Quillvane.lnk", &path))
        << c.folder.size();
    if (c.composed) {
      EXPECT_EQ(c.folder + L"\\Quillvane.lnk", path.Get());
    }
  }
}

TEST(FolderPath, ShellFolderFileIsTheFolderAndTheNameOrNothing) {
  wchar_t programFiles[MAX_PATH];
  // The expected folder comes from the shell, since its location differs between systems.
  ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT,
                                   programFiles));
  PathBuffer path;
  ASSERT_TRUE(ComposeShellFolderFile(CSIDL_PROGRAM_FILES, L"\\Quillvane", &path));
  EXPECT_EQ(std::wstring(programFiles) + L"\\Quillvane", path.Get());

  // A name that does not fit behind the folder, and a folder the shell does
  // not know, leave nothing behind from before.
  const std::wstring tooLong = L"\\" + std::wstring(MAX_PATH, L'x');
  EXPECT_FALSE(ComposeShellFolderFile(CSIDL_PROGRAM_FILES, tooLong.c_str(), &path));
  EXPECT_STREQ(L"", path.Get());
  // Filled again, so that the empty result below comes from the unknown folder and not from the
  // failure before.
  ASSERT_TRUE(ComposeShellFolderFile(CSIDL_PROGRAM_FILES, L"\\Quillvane", &path));
  EXPECT_FALSE(ComposeShellFolderFile(0x7F, L"\\Quillvane", &path));
  EXPECT_STREQ(L"", path.Get());
}

TEST(FolderPath, DotEntries) {
  struct Case {
    const wchar_t* name;
    bool dots;
  } cases[] = {
      {L".", true}, {L"..", true}, {L"...", false}, {L".config", false}, {L"a", false},
  };
  // Just one or two dots count: a test of the first character alone would also skip real names
  // such as ".config".
  for (const Case& c : cases) EXPECT_EQ(c.dots, IsDotEntry(c.name)) << c.name;
}

}  // namespace

TEST(FolderPath, ParentFolderIsWhatComesBeforeTheLastName) {
  struct Case {
    const wchar_t* path;
    bool found;
    const wchar_t* parent;
  };
  // The parent comes without a closing backslash, even for a drive: "C:" alone means the current
  // folder on C, not its root. Where nothing precedes the last separator, or there is none, no
  // parent is found.
  const Case cases[] = {
      {L"C:\\Apps\\Quillvane", true, L"C:\\Apps"},
      {L"C:\\Apps\\Quillvane\\\\", true, L"C:\\Apps"},  // backslashes at the end passed over
      {L"C:\\Quillvane", true, L"C:"},
      {L"\\\\server\\share\\Quillvane", true, L"\\\\server\\share"},
      {L"C:\\Program Files\\Quillvane\\uninstall.exe", true, L"C:\\Program Files\\Quillvane"},
      {L"Quillvane", false, L""},
      {L"\\Quillvane", false, L""},
      {L"", false, L""},
  };
  for (const Case& c : cases) {
    PathBuffer parent;
    // Old text in the buffer shows that a failed call empties it.
    ASSERT_TRUE(parent.Assign(L"left from before"));
    EXPECT_EQ(c.found, ComposeParentFolder(c.path, &parent)) << c.path;
    EXPECT_STREQ(c.parent, parent.Get()) << c.path;
  }
}
