// An installation on another volume than the temporary folder, through the
// real programs under Wine: D: is a folder on /dev/shm (scripts/test.sh),
// another Linux file system, where a rename from C: fails as between two
// Windows volumes. A silent first run waits in the installed folder's
// uninstall.exe, which can be neither deleted nor renamed into the
// temporary folder then; the uninstall must still remove everything, and
// leave nothing beside the folder once the first run has ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/uninstall_fixture.h"
#include "tests/support/english_texts.h"

namespace qvtest {
namespace {

// A value of the uninstall entry under `root`, in the installer's view.
std::wstring EntryValue(HKEY root, const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof(value) - sizeof(wchar_t);
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kUninstallKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return L"(none)";
  LONG read = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS ? value : L"(none)";
}

std::vector<std::wstring> FolderNames(const fs::path& folder) {
  std::vector<std::wstring> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().wstring());
  }
  return names;
}

class OtherVolume : public UninstallerRun {
 protected:
  void SetUp() override {
    drive_ = DriveFromEnvironment("QV_OTHER_VOLUME_DRIVE");
    if (drive_.empty()) GTEST_SKIP() << "no other volume mapped (scripts/test.sh maps D: to /dev/shm)";
    UninstallerRun::SetUp();
    target_ = fs::path(drive_ + L"\\qv-deploy\\Apps\\Quillvane");
    std::error_code ignored;
    fs::remove_all(target_.parent_path().parent_path(), ignored);
  }
  void TearDown() override {
    if (drive_.empty()) return;
    std::error_code ignored;
    fs::remove_all(target_.parent_path().parent_path(), ignored);
    UninstallerRun::TearDown();
  }

  std::wstring drive_;
};

// Silent and interactive, per user and for all users: the folder goes
// whole, with its registration, and nothing of the uninstaller's stays
// beside it.
TEST_F(OtherVolume, AnInstallationThereIsRemovedWhole) {
  struct Case {
    bool silent;
    bool allUsers;
  } cases[] = {{true, true}, {true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.silent ? "silent" : "interactive") + (c.allUsers ? ", all users" : ", current user"));
    Clean();
    std::error_code ignored;
    fs::remove_all(target_.parent_path().parent_path(), ignored);
    ASSERT_NO_FATAL_FAILURE(Install(c.allUsers));
    RunResult run = c.silent ? RunUninstall(L"--silent " + QuoteArgument(L"--log=" + log_.wstring()))
                             : RunUninstall(QuoteArgument(L"--log=" + log_.wstring()),
                                            {Answer::Yes, Answer::Yes, Answer::Ok});
    SCOPED_TRACE(Narrow(ToText(run)));
    ASSERT_FALSE(run.timedOut);
    if (c.silent) {
      EXPECT_TRUE(run.boxes.empty());
      EXPECT_EQ(0u, run.exitCode) << "the first run returns the copy's code";
    } else {
      ASSERT_EQ(3u, run.boxes.size());
      EXPECT_EQ(kUninstalledText, run.boxes[2].text);
    }
    EXPECT_FALSE(fs::exists(target_));
    // The first run's program waited beside the folder; it is gone once
    // the first run has ended (the run ends with its last process).
    EXPECT_TRUE(FolderNames(target_.parent_path()).empty())
        << Narrow(FolderNames(target_.parent_path()).empty() ? L"" : FolderNames(target_.parent_path())[0]);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallKey));
    // The copy's last line; a silent first run's comes after it.
    EXPECT_EQ(c.silent ? "Quillvane Uninstaller finished: exit code 0" : "Quillvane Uninstaller finished: exit code 1",
              LastLogEvent());
  }
}

// Either file that marks the installation held open by another program
// without sharing its deletion (here for reading only): a silent uninstall
// finds it before deleting anything, removes nothing, ends with 3 and names
// the file in its log. Both files and the rest of the folder stay, and a
// rerun is still an uninstall.
TEST_F(OtherVolume, AFileOfItHeldOpenLeavesItAllInPlace) {
  for (const wchar_t* name : {L"chrome.exe", L"uninstall.exe"}) {
    SCOPED_TRACE(Narrow(name));
    Clean();
    std::error_code ignored;
    fs::remove_all(target_.parent_path().parent_path(), ignored);
    ASSERT_NO_FATAL_FAILURE(Install(true));
    const std::vector<std::wstring> installed = FolderNames(target_);
    RunResult run;
    {
      HANDLE holder = CreateFileW((target_ / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, holder);
      run = RunUninstall(L"--silent " + QuoteArgument(L"--log=" + log_.wstring()));
      CloseHandle(holder);
    }
    SCOPED_TRACE(Narrow(ToText(run)));
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(3u, run.exitCode);
    EXPECT_EQ(installed.size(), FolderNames(target_).size());
    EXPECT_TRUE(fs::exists(target_ / L"chrome.exe"));
    EXPECT_TRUE(fs::exists(target_ / L"uninstall.exe"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    const std::string text = ReadFile(log_);
    EXPECT_NE(std::string::npos, text.find(Narrow((target_ / name).wstring()))) << text;
  }
}

// "--path=" ending in a backslash installs into the folder without it, and
// registers it so: "InstallLocation" and the uninstaller's path carry no
// trailing backslash, which a quoted "--path=[...]" of a later update would
// otherwise turn into an escaped quote.
TEST_F(OtherVolume, APathEndingInABackslashIsStoredWithoutIt) {
  MakePackage(work_ / L"package");
  RunResult run = RunInstaller(L"--silent --path=" + target_.wstring() + L"\\ --system-level", work_ / L"package");
  ASSERT_EQ(1u, run.exitCode) << Narrow(ToText(run));
  EXPECT_TRUE(fs::exists(target_ / L"chrome.exe"));
  EXPECT_EQ(target_.wstring(), EntryValue(HKEY_LOCAL_MACHINE, L"InstallLocation"));
  const std::wstring uninstaller = L"\"" + target_.wstring() + L"\\uninstall.exe\"";
  EXPECT_EQ(uninstaller, EntryValue(HKEY_LOCAL_MACHINE, L"UninstallString").substr(0, uninstaller.size()));
}

}  // namespace
}  // namespace qvtest
