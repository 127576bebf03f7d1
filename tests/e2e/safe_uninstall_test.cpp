// The uninstaller deletes only an installation, and nothing before it is
// sure it can finish: through the real programs.
#include <windows.h>

#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/uninstall_fixture.h"
#include "tests/support/wine_paths.h"
#include "tests/support/english_texts.h"

namespace qvtest {
namespace {

class SafeUninstall : public UninstallerRun {
 protected:
  void TearDown() override {
    if (!readOnlyKey_.empty()) SetMachineKeyRights(readOnlyKey_, false);
    UninstallerRun::TearDown();
  }

  // Everyone may only read the machine's key `path` (64-bit view), or, with
  // `readOnly` false, do everything again.
  void SetMachineKeyRights(const std::wstring& path, bool readOnly) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        readOnly ? L"D:P(A;;KRWD;;;WD)" : L"D:P(A;;KA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    HKEY key = nullptr;
    LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, WRITE_DAC | KEY_WOW64_64KEY, &key);
    if (opened == ERROR_SUCCESS) {
      EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor));
      RegCloseKey(key);
    }
    LocalFree(descriptor);
    ASSERT_EQ(ERROR_SUCCESS, opened);
    readOnlyKey_ = readOnly ? path : std::wstring();
  }

  // One refusal: the folder is not deleted, nothing else either.
  void ExpectFolderRefused(const RunResult& run) {
    ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
    EXPECT_EQ(kFolderRemainsText, run.boxes[0].text);
    EXPECT_EQ(kSequenceCaption, run.boxes[0].caption);
    EXPECT_TRUE(run.boxes[0].errorIcon);
    EXPECT_EQ(0u, run.LastExitCode());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kClientKey)) << "the registration stays too";
  }

  std::wstring readOnlyKey_;
};

// Another program whose client key holds the product's name.
TEST_F(SafeUninstall, AnotherProductsFolderSurvivesItsDecoyKey) {
  const fs::path portable = work_ / L"PortableApps";
  WriteFile(portable / L"QuillvanePortable.exe", "another program");
  WriteFile(portable / L"Data" / L"settings.ini", "its data");
  const std::wstring commandKey = L"Software\\Clients\\StartMenuInternet\\Quillvane Portable\\shell\\open\\command";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, commandKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                           &key, nullptr));
  std::wstring command = L"\"" + (portable / L"QuillvanePortable.exe").wstring() + L"\"";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  const fs::path uninstaller = work_ / L"Elsewhere" / L"uninstall.exe";
  fs::create_directories(uninstaller.parent_path());
  fs::copy_file(BinDir() / L"uninstall.exe", uninstaller);

  RunResult run = RunUninstall(L"", {Answer::Yes, Answer::No, Answer::Ok}, uninstaller);
  (void)SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Clients\\StartMenuInternet\\Quillvane Portable");
  ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kFolderRemainsText, run.boxes[0].text);
  EXPECT_EQ("another program", ReadFile(portable / L"QuillvanePortable.exe"));
  EXPECT_EQ("its data", ReadFile(portable / L"Data" / L"settings.ini"));
}

// Folders the registration may name that are not an installation, or are
// one only by another spelling of a folder of the system's own.
TEST_F(SafeUninstall, NoFolderButAnInstallationIsDeleted) {
  const fs::path startMenu = ShellFolder(CSIDL_STARTMENU);
  wchar_t shortForm[MAX_PATH] = {};
  DWORD shortLength = GetShortPathNameW(startMenu.c_str(), shortForm, MAX_PATH);
  ASSERT_TRUE(shortLength > 0 && shortLength < MAX_PATH);
  ASSERT_NE(startMenu.wstring(), shortForm) << "Wine gives \"Start Menu\" an 8.3 name";
  struct Case {
    const char* what;
    fs::path folder;                 // where the files are
    std::wstring registered;         // how the registration spells it
    std::vector<const wchar_t*> files;
  } cases[] = {
      {"only chrome.exe", work_ / L"Only", (work_ / L"Only").wstring(), {L"chrome.exe", L"data.txt"}},
      {"only uninstall.exe", work_ / L"Only", (work_ / L"Only").wstring(), {L"uninstall.exe", L"data.txt"}},
      {"the start menu by its 8.3 name", startMenu, shortForm, {L"chrome.exe", L"uninstall.exe"}},
      {"the start menu as a device path", startMenu, L"\\\\?\\" + startMenu.wstring(),
       {L"chrome.exe", L"uninstall.exe"}},
      {"the start menu through this machine's share", startMenu,
       L"\\\\localhost\\C$\\" + startMenu.wstring().substr(3), {L"chrome.exe", L"uninstall.exe"}},
      {"the start menu through a link", startMenu, (work_ / L"Linked").wstring(), {L"chrome.exe", L"uninstall.exe"}},
  };
  fs::create_directories(work_);
  ASSERT_TRUE(MakeFolderLink((work_ / L"Linked").wstring(), startMenu.wstring()));
  const fs::path uninstaller = work_ / L"Elsewhere" / L"uninstall.exe";
  fs::create_directories(uninstaller.parent_path());
  fs::copy_file(BinDir() / L"uninstall.exe", uninstaller);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetProductRegistrations();
    for (const wchar_t* file : c.files) WriteFile(c.folder / file, "planted");
    WriteFile(c.folder / L"qv-sentinel.txt", "the user's");
    Register(c.registered);

    RunResult run = RunUninstall(L"", {Answer::Yes, Answer::Yes, Answer::Ok}, uninstaller);
    ExpectFolderRefused(run);
    for (const wchar_t* file : c.files) EXPECT_TRUE(fs::exists(c.folder / file)) << Narrow(file);
    EXPECT_EQ("the user's", ReadFile(c.folder / L"qv-sentinel.txt"));
    std::error_code ignored;
    for (const wchar_t* file : c.files) fs::remove(c.folder / file, ignored);
    fs::remove(c.folder / L"qv-sentinel.txt", ignored);
  }
  ASSERT_TRUE(RemoveTreeLinkSafe((work_ / L"Linked").wstring()));
  // The same refusal, silently: exit code 3.
  WriteFile(work_ / L"Only" / L"chrome.exe", "planted");
  Register((work_ / L"Only").wstring());
  EXPECT_EQ(3u, ExpectSilentRun(RunUninstall(L"--silent", {}, uninstaller)));
  EXPECT_TRUE(fs::exists(work_ / L"Only" / L"chrome.exe"));
}

// The user may delete the folder but not the machine's registration: the
// uninstall stops before it deletes anything.
TEST_F(SafeUninstall, ARegistrationTheUserMayNotRemoveStopsItBeforeAnything) {
  WindowsVersion windows(L"win7");  // a current-user install registers below HKLM there
  ASSERT_NO_FATAL_FAILURE(Install(false));
  ASSERT_NO_FATAL_FAILURE(UseBrowser());
  ASSERT_NO_FATAL_FAILURE(SetMachineKeyRights(kClientKey, true));
  const Snapshot before = TakeSnapshot(WatchedFolders());

  RunResult run = RunUninstall(L"", {Answer::Ok});
  ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kNeedsRightsText, run.boxes[0].text);
  EXPECT_EQ(kSequenceCaption, run.boxes[0].caption);
  EXPECT_TRUE(run.boxes[0].errorIcon);
  EXPECT_EQ(0u, run.LastExitCode());

  EXPECT_EQ(5u, ExpectSilentRun(RunUninstall(L"--silent --delete_user_data")));

  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_TRUE(UserDataLeft());
  std::vector<std::wstring> expected = kWineBookkeeping;
  for (const std::wstring& copyFolder : UninstallCopyDifferences()) expected.push_back(copyFolder);
  for (const std::wstring& difference : Differences(before, TakeSnapshot(WatchedFolders()), expected)) {
    ADD_FAILURE() << Narrow(difference);
  }
}

// Names the uninstaller once used in the temporary folder, planted there by
// another account: folders, or hard links to another program's file. The
// uninstall depends on no name there: it ends with 0, removes everything,
// and leaves each planted name and what it leads to as they were.
TEST_F(SafeUninstall, NamesPlantedInTheTemporaryFolderStopNothing) {
  const fs::path temp = TempFolder();
  const fs::path victim = work_ / L"victim.dll";
  struct Case {
    const char* what;
    const wchar_t* name;
    bool folder;  // else a hard link to the victim
  } cases[] = {
      {"a folder named uninstall.exe", L"uninstall.exe", true},
      {"a folder named uninstall.old", L"uninstall.old", true},
      {"a hard link named uninstall.exe", L"uninstall.exe", false},
      {"a hard link named uninstall.old", L"uninstall.old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    ASSERT_NO_FATAL_FAILURE(Install(true));
    const fs::path planted = temp / c.name;
    std::error_code ignored;
    fs::remove_all(planted, ignored);
    if (c.folder) {
      WriteFile(planted / L"notes.txt", "another account's");
    } else {
      WriteFile(victim, "another program's file");
      ASSERT_TRUE(CreateHardLinkW(planted.c_str(), victim.c_str(), nullptr)) << GetLastError();
    }

    EXPECT_EQ(0u, ExpectSilentRun(RunUninstall(L"--silent")));
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClientKey));
    if (c.folder) {
      EXPECT_EQ("another account's", ReadFile(planted / L"notes.txt"));
    } else {
      // Compared as flags: a failure would otherwise print the program's bytes.
      EXPECT_TRUE(ReadFile(victim) == "another program's file") << "the linked file was written";
      EXPECT_TRUE(ReadFile(planted) == "another program's file") << "the planted name was replaced";
    }
    fs::remove_all(planted, ignored);
  }
}

}  // namespace
}  // namespace qvtest
