#include "uninstaller/started_installation.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace {

// An uninstall command is a command line: a backslash among its arguments
// must not move the folder.
TEST(StartedInstallation, ProgramFolderOfACommandLine) {
  struct Case {
    const wchar_t* command;
    const wchar_t* folder;  // null: none
  } cases[] = {
      {L"\"C:\\Program Files\\Quillvane\\uninstall.exe\"", L"C:\\Program Files\\Quillvane"},
      {L"\"C:\\Apps\\Quillvane\\uninstall.exe\" --log=C:\\Logs\\u.log", L"C:\\Apps\\Quillvane"},
      {L"  \"D:\\Q\\uninstall.exe\" \"--log=D:\\a b\\c.log\"", L"D:\\Q"},
      {L"C:\\Apps\\Quillvane\\uninstall.exe --silent C:\\x\\y", L"C:\\Apps\\Quillvane"},
      {L"C:\\Q\\uninstall.exe\t--log=C:\\L\\u.log", L"C:\\Q"},
      {L"\"C:\\Program Files\\Quillvane\\uninstall.exe", nullptr},  // unclosed quote
      {L"uninstall.exe --log=C:\\x\\u.log", nullptr},                 // no folder in the program
      {L"\"\\uninstall.exe\"", nullptr},
      {L"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.command)));
    PathBuffer folder;
    bool found = ProgramFolderOfCommand(c.command, &folder);
    EXPECT_EQ(c.folder != nullptr, found);
    EXPECT_EQ(std::wstring(c.folder != nullptr ? c.folder : L""), folder.Get());
  }
  // A program whose folder does not fit is refused, not cut.
  std::wstring longCommand = L"\"C:\\" + std::wstring(300, L'a') + L"\\uninstall.exe\"";
  PathBuffer folder;
  EXPECT_FALSE(ProgramFolderOfCommand(longCommand.c_str(), &folder));
  EXPECT_TRUE(folder.Empty());
}

// Folder names compare as the file system compares them, not by the rules of
// the system's language.
TEST(StartedInstallation, FoldersCompareOrdinallyIgnoringCase) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  } cases[] = {
      {L"C:\\Program Files\\Quillvane", L"c:\\PROGRAM FILES\\quillvane\\", true},
      {L"C:\\Apps\\Quillvane\\\\", L"C:\\Apps\\Quillvane", true},
      {L"C:\\Apps\\Quillvane", L"C:\\Apps\\Quillvane2", false},
      {L"C:\\Apps\\Quillvane", L"C:\\Apps", false},
      {L"C:\\Fi", L"C:\\FI", true},
      {L"C:\\stra\u00dfe", L"C:\\strasse", false},  // no linguistic expansion
      {L"", L"", false},                            // no folder is nothing's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.a) + L" / " + c.b));
    EXPECT_EQ(c.same, SameFolderText(c.a, c.b));
    EXPECT_EQ(c.same, SameFolderText(c.b, c.a));
  }
}

}  // namespace
