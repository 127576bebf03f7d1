// The uninstall a deployment tool runs: "--silent", no person, no box; the
// first run waits for its copy and returns what it returned; the log says
// why.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/e2e/uninstall_fixture.h"
#include "tests/support/english_texts.h"

namespace qvtest {
namespace {

class SilentUninstall : public UninstallerRun {
 protected:
  std::wstring LogSwitch() const { return QuoteArgument(L"--log=" + log_.wstring()); }
};

// The same answers, the same machine afterwards: only the boxes are gone.
TEST_F(SilentUninstall, LeavesTheMachineAsTheInteractiveUninstallWithTheSameAnswers) {
  struct Case {
    const wchar_t* windows;
    bool allUsers;
    bool deleteData;
  } cases[] = {
      {L"winxp64", false, false},
      {L"winxp64", true, true},
      {L"win10", false, true},
      {L"win10", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(std::wstring(c.windows) + (c.allUsers ? L" all users" : L" current user") +
                        (c.deleteData ? L", data deleted" : L", data kept")));
    WindowsVersion windows(c.windows);

    Clean();
    ASSERT_NO_FATAL_FAILURE(Install(c.allUsers));
    ASSERT_NO_FATAL_FAILURE(UseBrowser());
    RunResult interactive = RunUninstall(L"", {Answer::Yes, c.deleteData ? Answer::No : Answer::Yes, Answer::Ok});
    ASSERT_EQ(3u, interactive.boxes.size()) << Narrow(ToText(interactive));
    EXPECT_EQ(kUninstalledText, interactive.boxes[2].text);
    const Snapshot afterInteractive = TakeSnapshot(WatchedFolders());

    Clean();
    ASSERT_NO_FATAL_FAILURE(Install(c.allUsers));
    ASSERT_NO_FATAL_FAILURE(UseBrowser());
    std::wstring args = L"--silent " + LogSwitch();
    if (c.deleteData) args += L" --delete_user_data";
    EXPECT_EQ(0u, ExpectSilentRun(RunUninstall(args)));
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallKey));
    EXPECT_EQ(!c.deleteData, UserDataLeft());
    const Snapshot afterSilent = TakeSnapshot(WatchedFolders());

    // The first run waits in uninstall.exe of the installed folder; a running
    // program cannot be deleted, so the copy moved it into its own private
    // folder, where it stays like the copy itself.
    std::vector<std::wstring> expected = kWineBookkeeping;
    for (const std::wstring& copyFolder : UninstallCopyDifferences()) expected.push_back(copyFolder);
    for (const std::wstring& difference : Differences(afterInteractive, afterSilent, expected)) {
      ADD_FAILURE() << Narrow(difference);
    }
    const std::vector<fs::path> copyFolders = UninstallCopyFolders();
    EXPECT_TRUE(std::any_of(copyFolders.begin(), copyFolders.end(),
                            [](const fs::path& folder) { return fs::exists(folder / L"uninstall.old"); }));
    EXPECT_FALSE(fs::exists(fs::path(TempFolder()) / L"uninstall.old"));
    EXPECT_EQ("Quillvane Uninstaller finished: exit code 0", LastLogEvent());
  }
}

// A silent uninstall after an earlier run that left its private folder in
// the temporary folder: one a person declined, one cut off while it asked.
// Each removes the installation, ends with 0 and deletes the earlier
// folder. Every Windows profile and both scopes, twelve cycles: the fault
// this guards against came and went with timing, and six cycles on one
// profile could miss it.
TEST_F(SilentUninstall, AfterADeclinedOrCutOffRunRemovesTheInstallation) {
  for (const wchar_t* version : {L"winxp64", L"win7", L"win10"}) {
    WindowsVersion windows(version);
    for (int cycle = 0; cycle < 4; ++cycle) {
      const bool allUsers = cycle < 2;
      const bool cutOff = cycle % 2 == 1;
      SCOPED_TRACE(Narrow(std::wstring(version) + (allUsers ? L" all users" : L" current user") +
                          (cutOff ? L", the copy cut off" : L", declined")));
      Clean();
      ASSERT_NO_FATAL_FAILURE(Install(allUsers));
      const std::vector<fs::path> before = UninstallCopyFolders();
      if (cutOff) {
        // Ended while its first question is up, as a reboot or a killed
        // task ends it.
        RunOptions options;
        options.exe = (target_ / L"uninstall.exe").wstring();
        options.cwd = target_.wstring();
        options.answers = {Answer::No};
        options.beforeAnswer = [](const SeenBox& box, HWND) {
          HANDLE copy = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, box.pid);
          if (copy == nullptr) return;
          TerminateProcess(copy, 1);
          WaitForSingleObject(copy, 10000);
          CloseHandle(copy);
        };
        RunResult cut = RunProgram(options);
        ASSERT_EQ(2u, cut.processes.size()) << Narrow(ToText(cut));
        ASSERT_EQ(1u, cut.processes[1].exitCode) << Narrow(ToText(cut));
      } else {
        RunResult declined = RunUninstall(L"", {Answer::No});
        ASSERT_FALSE(declined.boxes.empty()) << Narrow(ToText(declined));
        EXPECT_EQ(kConfirmText, declined.boxes[0].text);
      }
      std::vector<fs::path> earlier;
      for (const fs::path& folder : UninstallCopyFolders()) {
        if (std::find(before.begin(), before.end(), folder) == before.end()) earlier.push_back(folder);
      }
      ASSERT_EQ(1u, earlier.size());
      ASSERT_TRUE(fs::exists(earlier[0] / L"quillvane-uninstall.marker"));
      ASSERT_TRUE(fs::exists(target_));

      EXPECT_EQ(0u, ExpectSilentRun(RunUninstall(L"--silent " + LogSwitch())));
      EXPECT_FALSE(fs::exists(target_));
      EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
      EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallKey));
      EXPECT_FALSE(fs::exists(earlier[0])) << "the earlier run's folder stays";
      EXPECT_TRUE(LogHas("deleting what an earlier run left"));
      EXPECT_EQ("Quillvane Uninstaller finished: exit code 0", LastLogEvent());
    }
  }
}

// Every line the two runs write, for a successful uninstall; the README's
// example is such a log.
TEST_F(SilentUninstall, LogOfASuccessfulRun) {
  WindowsVersion windows(L"win10");
  ASSERT_NO_FATAL_FAILURE(Install(true));
  // A relative log file: the copy runs in the temporary folder, so the
  // first run hands it on made absolute.
  fs::path relativeLog = work_ / L"Apps" / L"logs" / L"u.log";
  fs::create_directories(relativeLog.parent_path());
  EXPECT_EQ(0u, ExpectSilentRun(RunUninstall(L"--silent --log=..\\logs\\u.log")));
  log_ = relativeLog;
  const std::vector<std::string> events = LogEvents();
  ASSERT_GE(events.size(), 2u);
  std::string all;
  for (const std::string& event : events) all += event + "\n";
  std::printf("A silent uninstall's log:\n%s", all.c_str());

  const char* const expected[] = {
      "Quillvane Uninstaller ",          // the first run starts
      "copying the uninstaller to the temporary folder: done",
      "starting the copy: ",
      "waiting for the copy to end",
      "Quillvane Uninstaller ",          // the copy starts
      "\", registered under HKEY_LOCAL_MACHINE",
      "checking the rights to remove the registration: done",
      "checking the installed folder: an installation",
      "the user data will be kept",
      "waits in the installed folder's uninstall.exe: passed over",
      "joining the first run's watch over this run's calls: done",
      "deleting the installed folder: done",
      "removing the registration: done, installed for all users",
      "deleting the shortcuts: done",
      "message box (suppressed) \"Quillvane Setup\": Quillvane has been uninstalled.",
      "Quillvane Uninstaller finished: exit code 0",  // the copy
      "the copy ended with exit code 0",
      "Quillvane Uninstaller finished: exit code 0",  // the first run
  };
  size_t at = 0;
  for (const char* line : expected) {
    while (at < events.size() && events[at].find(line) == std::string::npos) ++at;
    EXPECT_LT(at, events.size()) << "missing, or out of order: " << line << "\n" << all;
    ++at;
  }
  EXPECT_NE(std::string::npos, events[0].find("started: \"")) << "the command line";
  EXPECT_NE(std::string::npos, events[1].find("Windows 6.2 build 9200")) << events[1];
  EXPECT_EQ("Quillvane Uninstaller finished: exit code 0", events.back());
}

TEST_F(SilentUninstall, NothingInstalledIsTwo) {
  fs::create_directories(target_);
  fs::copy_file(BinDir() / L"uninstall.exe", target_ / L"uninstall.exe");
  EXPECT_EQ(2u, ExpectSilentRun(RunUninstall(L"--silent " + LogSwitch())));
  EXPECT_TRUE(LogHas("message box (suppressed) \"Quillvane Setup\": " + Narrow(kNotFoundText)));
  EXPECT_EQ("Quillvane Uninstaller finished: exit code 2", LastLogEvent());
}

// A deployment tool reruns the quiet command once the file is free.
TEST_F(SilentUninstall, AFileInUseIsThreeAndTheRerunAfterReleaseIsZero) {
  WindowsVersion windows(L"win7");
  ASSERT_NO_FATAL_FAILURE(Install(false));
  HANDLE held = CreateFileW((target_ / L"chrome.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  RunResult run = RunUninstall(L"--silent " + LogSwitch());
  CloseHandle(held);
  EXPECT_EQ(3u, ExpectSilentRun(run));

  // The failed run's log says what stayed and why.
  EXPECT_TRUE(LogHas("deleting the installed folder: failed, Win32 error code 32"));
  EXPECT_TRUE(LogHas("message box (suppressed) \"Quillvane Setup\": " + Narrow(kFolderRemainsText)));
  EXPECT_EQ("Quillvane Uninstaller finished: exit code 3", LastLogEvent());
  // Still an installation, still registered: the rerun finds it.
  EXPECT_TRUE(fs::exists(target_ / L"chrome.exe"));
  EXPECT_TRUE(fs::exists(target_ / L"uninstall.exe"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kClientKey));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));

  EXPECT_EQ(0u, ExpectSilentRun(RunUninstall(L"--silent")));
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClientKey));
}

// A temporary folder nothing can be written to: the copy cannot be made,
// and nothing is removed.
TEST_F(SilentUninstall, ACopyThatCannotBeMadeIsFour) {
  const std::wstring drive = DriveFromEnvironment("QV_READONLY_DRIVE");
  if (drive.empty()) GTEST_SKIP() << "no read-only drive mapped (scripts/test.sh maps Y:)";
  ASSERT_NO_FATAL_FAILURE(Install(false));
  wchar_t savedTemp[MAX_PATH] = {};
  wchar_t savedTmp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
  GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
  SetEnvironmentVariableW(L"TEMP", (drive + L"\\").c_str());  // inherited by the uninstaller
  SetEnvironmentVariableW(L"TMP", (drive + L"\\").c_str());
  RunResult run = RunUninstall(L"--silent " + LogSwitch());
  SetEnvironmentVariableW(L"TEMP", savedTemp);
  SetEnvironmentVariableW(L"TMP", savedTmp);
  ASSERT_EQ(1u, run.processes.size()) << Narrow(ToText(run));
  EXPECT_TRUE(run.boxes.empty()) << Narrow(ToText(run));
  EXPECT_EQ(4u, run.exitCode);
  EXPECT_TRUE(fs::exists(target_ / L"chrome.exe"));
  EXPECT_TRUE(LogHas("creating the copy's private folder: failed, Win32 error code "));
  EXPECT_TRUE(LogHas("message box (suppressed) \"Uninstaller\": " + Narrow(kCopyFailedText)));
  EXPECT_EQ("Quillvane Uninstaller finished: exit code 4", LastLogEvent());
}

// A log that cannot be written changes nothing the uninstall does.
TEST_F(SilentUninstall, AnUnwritableLogChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  ASSERT_NO_FATAL_FAILURE(UseBrowser());
  EXPECT_EQ(0u, ExpectSilentRun(RunUninstall(L"--silent --delete_user_data \"--log=C:\\qv-no-such-folder\\sub\\u.log\"")));
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(UserDataLeft());
  EXPECT_FALSE(fs::exists(L"C:\\qv-no-such-folder"));
}

// The temporary folder on another volume: the waiting first run's
// uninstall.exe can then neither be deleted nor renamed into it. It is set
// aside beside the installed folder instead, and deleted there once the
// first run has ended: the installation goes whole, and nothing stays
// beside it.
TEST_F(SilentUninstall, TempOnAnotherVolumeStillRemovesTheInstallationWhole) {
  const std::wstring drive = DriveFromEnvironment("QV_SMALL_DRIVE");
  if (drive.empty()) GTEST_SKIP() << "no small drive mapped (scripts/test.sh maps X:)";
  ASSERT_NO_FATAL_FAILURE(Install(false));
  const fs::path otherTemp = fs::path(drive + L"\\qv-temp");
  fs::create_directories(otherTemp);
  wchar_t savedTemp[MAX_PATH] = {};
  wchar_t savedTmp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
  GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
  SetEnvironmentVariableW(L"TEMP", otherTemp.c_str());  // inherited by the uninstaller
  SetEnvironmentVariableW(L"TMP", otherTemp.c_str());
  RunResult run = RunUninstall(L"--silent " + LogSwitch());
  SetEnvironmentVariableW(L"TEMP", savedTemp);
  SetEnvironmentVariableW(L"TMP", savedTmp);
  SCOPED_TRACE(Narrow(ToText(run)));
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_TRUE(fs::is_empty(target_.parent_path())) << "the first run's program, set aside there, is gone too";
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_EQ("Quillvane Uninstaller finished: exit code 0", LastLogEvent());
  fs::remove_all(otherTemp);
}

// Windows XP sets no LOCALAPPDATA: the data is found through the shell.
TEST_F(SilentUninstall, UserDataWithoutLocalAppData) {
  WindowsVersion windows(L"winxp64");
  ASSERT_NO_FATAL_FAILURE(Install(false));
  ASSERT_NO_FATAL_FAILURE(UseBrowser());
  wchar_t saved[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
  ASSERT_TRUE(length > 0 && length < MAX_PATH);
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);  // the uninstaller inherits the driver's environment
  RunResult run = RunUninstall(L"--silent --delete_user_data " + LogSwitch());
  SetEnvironmentVariableW(L"LOCALAPPDATA", saved);
  EXPECT_EQ(0u, ExpectSilentRun(run));
  EXPECT_FALSE(UserDataLeft());
  EXPECT_TRUE(LogHas("user data folder: " + Narrow((userData_ / L"User Data").wstring())));
}

// What stays is named in the log, and the code says not everything went.
TEST_F(SilentUninstall, AShortcutThatStaysIsThree) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  const fs::path link = fs::path(ShellFolder(CSIDL_DESKTOPDIRECTORY)) / L"Quillvane.lnk";
  HANDLE held = CreateFileW(link.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  RunResult run = RunUninstall(L"--silent " + LogSwitch());
  CloseHandle(held);
  EXPECT_EQ(3u, ExpectSilentRun(run));
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_TRUE(LogHas("the shortcut stays: " + Narrow(link.wstring())));
  EXPECT_EQ("Quillvane Uninstaller finished: exit code 3", LastLogEvent());
}

// Installed in the folder that holds the browser's data: kept data stays
// kept, the browser goes.
TEST_F(SilentUninstall, AnInstallationAroundTheUserDataKeepsItWhenAsked) {
  for (bool deleteData : {false, true}) {
    SCOPED_TRACE(deleteData ? "data deleted" : "data kept");
    Clean();
    target_ = userData_;
    ASSERT_NO_FATAL_FAILURE(Install(false));
    ASSERT_NO_FATAL_FAILURE(UseBrowser());
    EXPECT_EQ(0u, ExpectSilentRun(RunUninstall(deleteData ? L"--silent --delete_user_data" : L"--silent")));
    EXPECT_FALSE(fs::exists(target_ / L"chrome.exe"));
    EXPECT_FALSE(fs::exists(target_ / L"uninstall.exe"));
    EXPECT_EQ(!deleteData, UserDataLeft());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  }
}

}  // namespace
}  // namespace qvtest
