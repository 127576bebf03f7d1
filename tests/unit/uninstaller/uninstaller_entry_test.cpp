#include "uninstaller/uninstaller_entry.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/texts.h"
#include "uninstaller/relocation.h"
#include "uninstaller/uninstall_sequence.h"

namespace {

// Splits a command line the way the program's entry does.
struct Split {
  explicit Split(const std::wstring& commandLine) {
    wchar_t** argv = CommandLineToArgvW(commandLine.c_str(), &argc);
    // The strings are copied because LocalFree releases the array and its texts in one block.
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    LocalFree(argv);
    // Pointers are taken only once args is complete: a growing vector moves its strings, and
    // earlier addresses would dangle. For the same reason a copied Split would still point into
    // the original's strings.
    for (std::wstring& arg : args) pointers.push_back(&arg[0]);
  }
  int argc = 0;
  std::vector<std::wstring> args;
  std::vector<wchar_t*> pointers;
};

TEST(UninstallerEntry, PayloadSwitchFromTheFirstArgumentOn) {
  // The switch may stand anywhere inside an argument but must match in letter case, and it is not
  // pieced together from two arguments: "--payloa" followed by "d" does not count.
  struct Case {
    std::vector<std::wstring> argv;
    bool expected;
  } cases[] = {
      {{L"uninstall.exe"}, false},
      {{L"C:\\--payload\\uninstall.exe"}, false},  // the program's own path is never looked at
      {{L"uninstall.exe", L"--payload"}, true},
      {{L"uninstall.exe", L"a", L"x--payloadx"}, true},
      {{L"uninstall.exe", L"--PAYLOAD"}, false},
      {{L"uninstall.exe", L"--payloa", L"d"}, false},
  };
  // Case is not const here because the argument array needs writable character pointers.
  for (Case& c : cases) {
    std::vector<wchar_t*> argv;
    for (std::wstring& arg : c.argv) argv.push_back(&arg[0]);
    EXPECT_EQ(c.expected, HasPayloadSwitch(static_cast<int>(argv.size()), argv.data()))
        << c.argv.size() << " arguments, last " << c.argv.back();
  }
}

TEST(UninstallerEntry, SwitchesAnywhereInAnArgumentInTheirOwnLetters) {
  // One argument can carry several switches, as "x--close_browser--delete_user_data" does. For the
  // log the first "--log=" decides even when it is empty, so a later one with a name is not used.
  struct Case {
    const wchar_t* commandLine;
    bool silent, deleteUserData, closeBrowser;
    const wchar_t* log;  // null: none
  } cases[] = {
      {L"u.exe", false, false, false, nullptr},
      {L"C:\\--silent\\u.exe", false, false, false, nullptr},  // never the program's own path
      {L"u.exe --silent", true, false, false, nullptr},
      {L"u.exe --SILENT --Delete_User_Data --Close_Browser", false, false, false, nullptr},
      {L"u.exe x--silent --delete_user_datax", true, true, false, nullptr},
      {L"u.exe --silent --close_browser", true, false, true, nullptr},
      {L"u.exe x--close_browser--delete_user_data", false, true, true, nullptr},
      {L"C:\\--close_browser\\u.exe --silent", true, false, false, nullptr},
      {L"u.exe --silent \"--log=C:\\a b\\u.log\"", true, false, false, L"C:\\a b\\u.log"},
      {L"u.exe --log= --log=second.log", false, false, false, nullptr},  // the first names nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.commandLine)));
    Split split(c.commandLine);
    UninstallOptions options = ScanUninstallCommandLine(split.argc, split.pointers.data());
    EXPECT_EQ(c.silent, options.silent);
    EXPECT_EQ(c.deleteUserData, options.deleteUserData);
    EXPECT_EQ(c.closeBrowser, options.closeBrowser);
    // No row holds "--payload", so the other switches must not set it by accident.
    EXPECT_FALSE(options.payload);
    if (c.log == nullptr) {
      EXPECT_EQ(nullptr, options.logFile);
    } else {
      ASSERT_NE(nullptr, options.logFile);
      // The std::wstring on the left makes this compare the text; two plain pointers would be
      // compared by address. The null check above has to stop the test first.
      EXPECT_EQ(std::wstring(c.log), options.logFile);
    }
  }
}

// Only a plain decimal number that fits names the first run; anything else
// names none, and nothing is then passed over.
TEST(UninstallerEntry, TheFirstRunsProcessIdIsADecimalNumberOrNothing) {
  // 4294967295 is the largest value a DWORD holds. One more gives 0, not a wrapped or cut number,
  // and 0 stands for no process. Of two valid numbers the first counts, so 12 wins over 34.
  struct Case {
    const wchar_t* commandLine;
    DWORD expected;
  } cases[] = {
      {L"u.exe --payload --first_run=1234", 1234},
      {L"u.exe --first_run=4294967295", 0xFFFFFFFF},
      {L"u.exe --first_run=4294967296", 0},
      {L"u.exe --first_run=", 0},
      {L"u.exe --first_run=12x", 0},
      {L"u.exe --first_run=-5", 0},
      {L"u.exe --first_run=0x10", 0},
      {L"u.exe x--first_run=12", 0},  // only an argument that starts with it
      {L"u.exe --first_run=12 --first_run=34", 12},
      {L"u.exe", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.commandLine)));
    Split split(c.commandLine);
    EXPECT_EQ(c.expected, ScanUninstallCommandLine(split.argc, split.pointers.data()).firstRunId);
  }
}

// The copy must read the same request the first run was given.
TEST(UninstallerEntry, TheCopyIsStartedWithTheFirstRunsSwitches) {
  struct Case {
    bool silent, deleteUserData, closeBrowser;
    const wchar_t* logPath;
    const wchar_t* ownFolder;
    DWORD firstRunId;
    DWORD watchHandle;
  } cases[] = {
      {false, false, false, nullptr, nullptr, 0, 0},
      {true, false, false, nullptr, L"C:\\Program Files\\Quillvane", 4, 0x1f4},
      {true, true, false, L"C:\\logs with blanks\\uninstall.log", L"D:\\Apps\\--silent x --watch=7", 1234, 8},
      {true, false, true, nullptr, nullptr, 0xFFFFFFFF, 0xFFFFFFFF},
      {true, true, true, L"C:\\logs\\u.log", L"C:\\Program Files\\Quillvane", 0, 12},
      {false, false, false, L"C:\\logs\\u.log", L"C:\\Q", 56, 0},
      {false, false, false, L"C:\\--language=ar\\u.log", L"C:\\Apps\\--language=de", 8, 0},
  };
  const wchar_t copyPath[] = L"C:\\temp folder\\uninstall.exe";
  for (const Case& c : cases) {
    UninstallOptions options;
    options.silent = c.silent;
    options.deleteUserData = c.deleteUserData;
    options.closeBrowser = c.closeBrowser;
    FixedString<1024> commandLine;
    ASSERT_TRUE(ComposeCopyCommandLine(copyPath, options, c.logPath, c.ownFolder, c.firstRunId, c.watchHandle,
                                       &commandLine));
    SCOPED_TRACE(::testing::PrintToString(std::wstring(commandLine.Get())));
    Split split(commandLine.Get());
    ASSERT_GE(split.argc, 2);
    EXPECT_EQ(copyPath, split.args[0]);
    UninstallOptions read = ScanUninstallCommandLine(split.argc, split.pointers.data());
    EXPECT_TRUE(read.payload);
    EXPECT_EQ(c.silent, read.silent);
    EXPECT_EQ(c.deleteUserData, read.deleteUserData);
    EXPECT_EQ(c.closeBrowser, read.closeBrowser);
    if (c.logPath == nullptr) {
      EXPECT_EQ(nullptr, read.logFile);
    } else {
      ASSERT_NE(nullptr, read.logFile);
      EXPECT_EQ(std::wstring(c.logPath), read.logFile);
    }
    if (c.ownFolder == nullptr) {
      EXPECT_EQ(nullptr, read.startedFrom);
    } else {
      ASSERT_NE(nullptr, read.startedFrom);
      EXPECT_EQ(std::wstring(c.ownFolder), read.startedFrom);
    }
    EXPECT_EQ(c.firstRunId, read.firstRunId);
    EXPECT_EQ(c.watchHandle, read.watchHandle);
    ASSERT_NE(nullptr, read.language);
    EXPECT_EQ(std::wstring(ChosenLanguageTagText()), read.language);
  }
  // A command line that does not fit is refused, not cut.
  UninstallOptions options;
  std::wstring longLog = L"C:\\" + std::wstring(1100, L'a');
  FixedString<1024> commandLine;
  EXPECT_FALSE(ComposeCopyCommandLine(copyPath, options, longLog.c_str(), nullptr, 1, 0, &commandLine));
  EXPECT_FALSE(ComposeCopyCommandLine(copyPath, options, nullptr, longLog.c_str(), 1, 0, &commandLine));
}

// The copy speaks the first run's language, whichever it is.
TEST(UninstallerEntry, TheCopySpeaksTheFirstRunsLanguage) {
  const wchar_t copyPath[] = L"C:\\temp folder\\uninstall.exe";
  for (const wchar_t* tag : {L"de", L"ar", L"en"}) {
    (void)ChooseLanguage(tag);
    UninstallOptions options;
    FixedString<1024> commandLine;
    ASSERT_TRUE(ComposeCopyCommandLine(copyPath, options, nullptr, nullptr, 1, 0, &commandLine));
    Split split(commandLine.Get());
    UninstallOptions read = ScanUninstallCommandLine(split.argc, split.pointers.data());
    ASSERT_NE(nullptr, read.language) << commandLine.Get();
    EXPECT_STREQ(tag, read.language);
  }
}

// Windows XP sets no LOCALAPPDATA; the shell knows the folder there.
TEST(UserDataPath, FromTheVariableOrElseTheShellFolder) {
  wchar_t saved[MAX_PATH] = {};
  // A length of 0 means the variable was not set; the last line then removes it again instead of
  // leaving it empty.
  DWORD savedLength = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
  wchar_t shell[MAX_PATH] = {};
  ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell));

  // The same buffer serves all three calls, so the failing one must also clear the path the second
  // one left in it.
  PathBuffer path;
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\From The Variable"));
  EXPECT_TRUE(ComposeUserDataPath(&path));
  EXPECT_EQ(std::wstring(L"C:\\From The Variable\\Quillvane\\User Data"), path.Get());

  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
  EXPECT_TRUE(ComposeUserDataPath(&path));
  EXPECT_EQ(std::wstring(shell) + L"\\Quillvane\\User Data", path.Get());

  // Too long to compose: no other folder is taken in its place.
  std::wstring tooLong = L"C:\\" + std::wstring(MAX_PATH, L'a');
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", tooLong.c_str()));
  EXPECT_FALSE(ComposeUserDataPath(&path));
  EXPECT_TRUE(path.Empty());

  SetEnvironmentVariableW(L"LOCALAPPDATA", savedLength > 0 ? saved : nullptr);
}

}  // namespace
