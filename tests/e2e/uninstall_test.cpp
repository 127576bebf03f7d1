// Install, then uninstall through the real programs, and compare the
// machine before and after.
#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/e2e/machine_snapshot.h"
#include "tests/e2e/package.h"
#include "tests/support/english_texts.h"

namespace qvtest {
namespace {

// Gives an empty string for a missing variable (length 0) and for a value that does not fit, where
// the call returns the size it needs instead of the length written.
std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return std::wstring(value, length < MAX_PATH ? length : 0);
}

const int kLinkFolders[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS, CSIDL_COMMON_DESKTOPDIRECTORY,
                            CSIDL_COMMON_PROGRAMS};

// The first key lies outside Software\Quillvane, and Clean deletes it by its index; the others go
// with that parent. Keep it first when adding keys.
const wchar_t* const kUserDataKeys[] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\Quillvane",
    L"Software\\Quillvane\\PreferenceMACs\\Default\\extensions.settings",
    L"Software\\Quillvane\\PreferenceMACs\\System Profile",
    L"Software\\Quillvane\\BLBeacon",
    L"Software\\Quillvane\\StabilityMetrics",
    L"Software\\Quillvane\\ThirdParty",
};

// Files a test puts where a wrong removal would delete them.
std::vector<fs::path> SentinelFiles() {
  // The order matters: the system folder test picks the desktop, profile and drive root files by
  // index.
  return {fs::path(ShellFolder(CSIDL_DESKTOPDIRECTORY)) / L"qv-sentinel.txt",
          fs::path(ShellFolder(CSIDL_PROFILE)) / L"qv-sentinel.txt", fs::path(L"C:\\qv-sentinel.txt")};
}

// Another browser's registration and link, which the removal must leave alone.
const wchar_t kOtherBrowserKey[] = L"Software\\Clients\\StartMenuInternet\\OtherBrowser";
fs::path OtherBrowserLink() { return fs::path(ShellFolder(CSIDL_DESKTOPDIRECTORY)) / L"Other Browser.lnk"; }

// A difference the comparison of before and after expects, and why.
struct Leftover {
  // A whole difference line in lower case: "+" for what is new afterwards or "-" for what is gone,
  // then the kind and the path.
  std::wstring entry;
  bool subtree;  // also everything below it
  const char* why;
  bool Covers(const std::wstring& difference) const {
    if (difference == entry) return true;
    // A prefix alone is not enough; a path or value separator must follow. An entry ending in
    // \quillvane covers \quillvane\blbeacon but not \quillvane2.
    return subtree && difference.compare(0, entry.size(), entry) == 0 &&
           (difference.size() == entry.size() || difference[entry.size()] == L'\\' ||
            difference[entry.size()] == L'|');
  }
};

// Every test starts from a cleaned machine with a fresh package and installs by itself, so that it
// can choose the scope and the Windows version first. Install and UseBrowser use fatal assertions,
// which only leave the helper: callers wrap them in ASSERT_NO_FATAL_FAILURE to stop the test too.
class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-uninstall");
    // Needs work_ already set, and must come before MakePackage, because it deletes the whole work
    // folder.
    Clean();
    MakePackage(work_ / L"package");
    target_ = work_ / L"Apps" / L"Quillvane";
    userData_ = fs::path(Environment(L"LOCALAPPDATA")) / L"Quillvane";
  }
  void TearDown() override { Clean(); }

  // Whatever an earlier test's installation, browser use or other
  // programs' files and keys left.
  void Clean() {
    // Shared by all the removals and not looked at: on a clean machine most of these things do not
    // exist, and that must not fail a test.
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    for (int id : kLinkFolders) fs::remove(fs::path(ShellFolder(id)) / L"Quillvane.lnk", ignored);
    fs::remove(fs::path(ShellFolder(CSIDL_FONTS)) / L"NotoEmoji.ttf", ignored);
    // The path is worked out anew because SetUp calls Clean before userData_ is set.
    fs::remove_all(fs::path(Environment(L"LOCALAPPDATA")) / L"Quillvane", ignored);
    (void)SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quillvane");
    (void)SHDeleteKeyW(HKEY_CURRENT_USER, kUserDataKeys[0]);
    for (const fs::path& sentinel : SentinelFiles()) fs::remove(sentinel, ignored);
    fs::remove(OtherBrowserLink(), ignored);
    (void)SHDeleteKeyW(HKEY_LOCAL_MACHINE, kOtherBrowserKey);
  }

  void Install(bool allUsers) {
    RunResult run = RunInstaller(FullInstallArguments(target_, allUsers), work_ / L"package");
    // 1 is the installer's code for success.
    ASSERT_EQ(1u, run.exitCode) << Narrow(ToText(run));
    ASSERT_TRUE(fs::exists(target_ / L"chrome.exe"));
  }

  // What the browser leaves while it is used: its data folder and keys.
  void UseBrowser() {
    WriteFile(userData_ / L"User Data" / L"Default" / L"Preferences", "{}");
    for (const wchar_t* key : kUserDataKeys) {
      // Creates missing parents as well and opens a key that already exists, so repeated use does
      // no harm.
      HKEY created = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr,
                                               &created, nullptr));
      RegCloseKey(created);
    }
  }

  RunResult RunUninstall(std::vector<Answer> answers) {
    return RunFromItsFolder(target_ / L"uninstall.exe", L"", std::move(answers));
  }

  std::vector<fs::path> WatchedFolders() {
    return {L"C:\\users", L"C:\\ProgramData", L"C:\\Program Files", L"C:\\Program Files (x86)",
            ShellFolder(CSIDL_FONTS), work_};
  }

  fs::path work_;
  fs::path target_;
  fs::path userData_;
};

// Checks a complete interactive removal: two questions, then the closing message, from two
// processes. The codes differ on purpose: the first run only starts the copy and returns 0, while
// the copy does the removal and returns 1 for success.
void ExpectQuestionsAndEnd(const RunResult& run) {
  ASSERT_EQ(3u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kConfirmText, run.boxes[0].text);
  EXPECT_EQ(kKeepDataText, run.boxes[1].text);
  EXPECT_EQ(kUninstalledText, run.boxes[2].text);
  // Only the first two boxes ask something; the third merely informs and has a single button.
  for (int i = 0; i < 2; ++i) EXPECT_EQ((std::vector<int>{IDYES, IDNO}), run.boxes[i].buttons);
  EXPECT_EQ(std::vector<int>{IDOK}, run.boxes[2].buttons);
  for (const SeenBox& box : run.boxes) {
    EXPECT_EQ(kSequenceCaption, box.caption);
    EXPECT_FALSE(box.hasIcon);
  }
  ASSERT_EQ(2u, run.processes.size());
  EXPECT_EQ(0u, run.processes[0].exitCode) << "first run";
  EXPECT_EQ(1u, run.processes[1].exitCode) << "second run";
}

// Takes a snapshot of the machine, installs, uses the browser and uninstalls, then requires that
// each remaining difference is covered by a listed leftover. The six cases are half of the twelve
// combinations: every Windows version meets both scopes and both data choices, but not every
// pairing of them.
TEST_F(Uninstall, RoundTripLeavesOnlyTheDocumentedLeftovers) {
  struct Case {
    const wchar_t* windows;
    bool allUsers;
    bool keepData;
  } cases[] = {
      {L"winxp64", false, true}, {L"winxp64", true, false}, {L"win7", false, false},
      {L"win7", true, true},     {L"win10", false, true},   {L"win10", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(std::wstring(c.windows) + (c.allUsers ? L" all users" : L" current user") +
                        (c.keepData ? L", data kept" : L", data deleted")));
    // The loop runs inside one test, so each case has to undo the previous one itself: files,
    // registrations, and the package, which lies in the cleaned work folder and lost its font to
    // the installation.
    Clean();
    ForgetProductRegistrations();
    MakePackage(work_ / L"package");
    WindowsVersion windows(c.windows);
    // Taken with the package already in place and the Windows version set, so neither counts as a
    // change; the font that leaves the package shows up as a "-" line.
    Snapshot before = TakeSnapshot(WatchedFolders());
    ASSERT_NO_FATAL_FAILURE(Install(c.allUsers));
    ASSERT_NO_FATAL_FAILURE(UseBrowser());

    // The second question asks whether to keep the data, so Yes keeps it and No deletes it.
    RunResult run = RunUninstall({Answer::Yes, c.keepData ? Answer::Yes : Answer::No, Answer::Ok});
    ExpectQuestionsAndEnd(run);
    EXPECT_FALSE(fs::exists(target_));
    for (int id : kLinkFolders) EXPECT_FALSE(fs::exists(fs::path(ShellFolder(id)) / L"Quillvane.lnk")) << id;
    // Preferences and the keys must follow the user's choice exactly. This is the real check of
    // the data, since the leftover list below accepts it in either case.
    EXPECT_EQ(c.keepData, fs::exists(userData_ / L"User Data" / L"Default" / L"Preferences"));
    EXPECT_TRUE(fs::exists(userData_)) << "the folder that holds User Data stays";
    for (const wchar_t* key : kUserDataKeys) EXPECT_EQ(c.keepData, KeyExists(HKEY_CURRENT_USER, key)) << Narrow(key);

    // Everything else is as it was, but for what stays by design.
    const std::wstring fonts = Lower(ShellFolder(CSIDL_FONTS));
    // The entries below are matched against lower-case lines, so paths built into them must be
    // lower case too.
    const std::wstring data = Lower(userData_.wstring());
    const std::wstring package = Lower((work_ / L"package").wstring());
    // An entry permits a difference but does not demand it, so one list serves all cases. Only
    // entries marked true also cover what lies below them, so new content in an "empty parent"
    // still fails the test.
    const Leftover leftovers[] = {
        {L"+ file " + fonts + L"\\notoemoji.ttf", false, "the font stays installed: other programs may use it by now"},
        {L"+ folder " + data, true, "the browser's data, checked above by the user's choice"},
        {L"+ file " + data, true, "the browser's data, checked above"},
        {L"+ key hkcu\\software\\quillvane", true, "the browser's keys, checked above"},
        {L"+ key hkcu\\software\\microsoft\\windows\\currentversion\\app management", true,
         "the browser's keys, checked above, and their parents"},
        {L"+ folder c:\\qv-uninstall\\apps", false, "the folder the installation was made in"},
        {L"- file " + package + L"\\notoemoji.ttf", false, "the font was moved out of the package"},
        // Keys are deleted one by one by name: a parent that held only the
        // product's keys stays, empty.
        {L"+ key hkcu\\software\\clients", false, "empty parent"},
        {L"+ key hkcu\\software\\clients\\startmenuinternet", false, "empty parent"},
        {L"+ key hkcu\\software\\classes", false, "empty parent"},
        {L"+ key hkcu\\software\\microsoft\\windows\\currentversion\\uninstall", false, "empty parent"},
        {L"+ key hklm\\software\\clients\\startmenuinternet", false, "empty parent"},
    };
    // A current-user installation that could write the machine's classes put
    // the document class there through HKEY_CLASSES_ROOT; the removal deletes
    // that one only for an installation it meets under the machine's keys.
    const Leftover machineClass[] = {
        {L"+ key hklm\\software\\classes\\quillvanehtm", true, "document class of a current-user install"},
        {L"+ value hklm\\software\\classes\\quillvanehtm", true, "document class of a current-user install"},
    };
    // Wine's own bookkeeping while programs run is not theirs to undo; the
    // uninstaller's copy cannot delete itself, and stays in its private
    // folder (the next uninstall removes it; an earlier one's went).
    const Snapshot after = TakeSnapshot(WatchedFolders());
    const std::vector<fs::path> copyFolders = UninstallCopyFolders();
    // The last process is the copy. Its image path must match the program in one of the private
    // folders, in any letter case, and the file must still be there.
    EXPECT_TRUE(std::any_of(copyFolders.begin(), copyFolders.end(), [&](const fs::path& folder) {
      return _wcsicmp((folder / L"uninstall.exe").c_str(), run.processes.back().image.c_str()) == 0 &&
             fs::exists(folder / L"uninstall.exe");
    })) << "the copy's folder";
    std::vector<std::wstring> ignored = kWineBookkeeping;
    for (const std::wstring& copyFolder : UninstallCopyDifferences()) ignored.push_back(copyFolder);
    for (const std::wstring& difference : Differences(before, after, ignored)) {
      bool expected = std::any_of(std::begin(leftovers), std::end(leftovers),
                                  [&](const Leftover& leftover) { return leftover.Covers(difference); });
      // The machine-wide document class is accepted only after a current-user install; after an
      // all-users install the same line is a failure.
      if (!c.allUsers) {
        expected = expected || std::any_of(std::begin(machineClass), std::end(machineClass),
                                           [&](const Leftover& leftover) { return leftover.Covers(difference); });
      }
      // Not fatal, so one run reports every unexpected difference and not just the first.
      EXPECT_TRUE(expected) << Narrow(difference);
    }
  }
}

TEST_F(Uninstall, NoToTheFirstQuestionChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  ASSERT_NO_FATAL_FAILURE(UseBrowser());
  // Taken after the installation and the browser use, so only what the uninstall run does can
  // appear as a difference.
  Snapshot before = TakeSnapshot(WatchedFolders());
  RunResult run = RunUninstall({Answer::No});
  ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kConfirmText, run.boxes[0].text);
  // The code is 1 after a completed removal as well, so it proves nothing alone; the single box
  // and the comparison below show that the run stopped.
  EXPECT_EQ(1u, run.LastExitCode());
  // Only the copy's private folder in the temporary folder is new.
  std::vector<std::wstring> ignored = kWineBookkeeping;
  for (const std::wstring& copyFolder : UninstallCopyDifferences()) ignored.push_back(copyFolder);
  for (const std::wstring& difference : Differences(before, TakeSnapshot(WatchedFolders()), ignored)) {
    ADD_FAILURE() << Narrow(difference);
  }
}

TEST_F(Uninstall, AFileInUseKeepsEverythingAndASecondRunFinishes) {
  WindowsVersion windows(L"win7");  // before build 9200 a current-user install registers below HKLM
  ASSERT_NO_FATAL_FAILURE(Install(false));
  // Share mode 0 refuses every other open of the file, including one for deletion, for as long as
  // this handle is open.
  HANDLE held = CreateFileW((target_ / L"chrome.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  RunResult run = RunUninstall({Answer::Yes, Answer::Yes});
  // Released before the second run, which would otherwise meet the same obstacle.
  CloseHandle(held);

  ASSERT_EQ(3u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kFolderRemainsText, run.boxes[2].text);
  EXPECT_TRUE(run.boxes[2].errorIcon);
  EXPECT_EQ(std::vector<int>{IDOK}, run.boxes[2].buttons);
  EXPECT_EQ(0u, run.LastExitCode());
  // File, link and registration all stay together, so the second run can still find the
  // installation and finish the removal.
  EXPECT_TRUE(fs::exists(target_ / L"chrome.exe"));
  EXPECT_TRUE(fs::exists(fs::path(ShellFolder(CSIDL_DESKTOPDIRECTORY)) / L"Quillvane.lnk"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kClientKey));

  // The uninstaller may be gone with the rest of the folder: run the copy.
  RunOptions again;
  ASSERT_EQ(2u, run.processes.size());
  again.exe = run.processes[1].image;
  // With this switch the program takes itself for the second run and does not relocate again.
  // There is only one process then, so its own exit code is checked below.
  again.args = L"--payload";
  again.answers = {Answer::Yes, Answer::Yes, Answer::Ok};
  again.timeoutMs = 120000;
  RunResult second = RunProgram(again);
  ASSERT_EQ(3u, second.boxes.size()) << Narrow(ToText(second));
  EXPECT_EQ(kUninstalledText, second.boxes[2].text);
  EXPECT_EQ(1u, second.exitCode);
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClientKey));
}

TEST_F(Uninstall, ACurrentUserInstallLeavesAllUsersLinksAlone) {
  fs::path desktop = fs::path(ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY)) / L"Quillvane.lnk";
  fs::path programs = fs::path(ShellFolder(CSIDL_COMMON_PROGRAMS)) / L"Quillvane.lnk";
  WindowsVersion windows(L"win10");  // from build 9200 on, a current-user install stays below HKCU
  ASSERT_NO_FATAL_FAILURE(Install(false));
  // Planted after the installation, so they are certainly not its own work, and under the very
  // name the uninstaller looks for.
  WriteFile(desktop, "another user's link");
  WriteFile(programs, "another user's link");
  ExpectQuestionsAndEnd(RunUninstall({Answer::Yes, Answer::Yes, Answer::Ok}));
  EXPECT_TRUE(fs::exists(desktop));
  EXPECT_TRUE(fs::exists(programs));
  // The user's own link is gone, which shows that the removal of links did run and passed over the
  // common folders.
  EXPECT_FALSE(fs::exists(fs::path(ShellFolder(CSIDL_DESKTOPDIRECTORY)) / L"Quillvane.lnk"));
}

// A registration can be written by any program: one that names a drive or a
// folder of the system's own must not get it deleted.
TEST_F(Uninstall, ARegistrationPointingAtASystemFolderDeletesNoFolder) {
  const std::vector<fs::path> sentinels = SentinelFiles();
  // Each folder is paired with a file directly inside it, which would vanish if the registered
  // folder were deleted.
  struct Case {
    std::wstring folder;
    fs::path sentinel;
  } cases[] = {
      {ShellFolder(CSIDL_DESKTOPDIRECTORY), sentinels[0]},
      {ShellFolder(CSIDL_PROFILE), sentinels[1]},
      {L"C:\\", sentinels[2]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.folder));
    WriteFile(c.sentinel, "the user's");
    HKEY key = nullptr;
    const std::wstring commandKey = std::wstring(kClientKey) + L"\\shell\\open\\command";
    // From the second case on the key already exists; it is opened and its command overwritten.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, commandKey.c_str(), 0, nullptr, 0, KEY_WRITE,
                                             nullptr, &key, nullptr));
    std::wstring folder = c.folder.back() == L'\\' ? c.folder.substr(0, c.folder.size() - 1) : c.folder;
    std::wstring command = L"\"" + folder + L"\\chrome.exe\" --single-argument %1";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    // Nothing is installed here; the uninstaller alone is enough, because it looks up the folder
    // in the registration. Later cases find the earlier copy, hence the overwriting.
    fs::create_directories(target_);
    fs::copy_file(BinDir() / L"uninstall.exe", target_ / L"uninstall.exe", fs::copy_options::overwrite_existing);

    // Refused before anything is asked or deleted, as a folder that cannot
    // be removed: the registration stays with it.
    RunResult run = RunUninstall({Answer::Ok});
    ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
    EXPECT_EQ(kFolderRemainsText, run.boxes[0].text);
    EXPECT_TRUE(run.boxes[0].errorIcon);
    EXPECT_EQ(0u, run.LastExitCode());
    EXPECT_EQ("the user's", ReadFile(c.sentinel));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kClientKey));
  }
}

// Gives the other browser a program beside the installation, a desktop link and a machine-wide
// registration, then expects all three to outlive a complete removal of the product.
TEST_F(Uninstall, AnotherBrowserSurvives) {
  fs::path other = work_ / L"Other Browser";
  WriteFile(other / L"other.exe", "another browser");
  const fs::path otherLink = OtherBrowserLink();
  WriteFile(otherLink, "another browser's link");
  const std::wstring otherCommand = std::wstring(kOtherBrowserKey) + L"\\shell\\open\\command";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, otherCommand.c_str(), 0, nullptr, 0,
                                           KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr));
  // Quoted because the path contains a blank.
  std::wstring command = L"\"" + (other / L"other.exe").wstring() + L"\"";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);

  ASSERT_NO_FATAL_FAILURE(Install(true));
  ExpectQuestionsAndEnd(RunUninstall({Answer::Yes, Answer::Yes, Answer::Ok}));
  EXPECT_EQ("another browser", ReadFile(other / L"other.exe"));
  EXPECT_TRUE(fs::exists(otherLink));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, otherCommand.c_str()));
  // Without this the test would also pass if the uninstaller had removed nothing at all.
  EXPECT_FALSE(fs::exists(target_));
}

}  // namespace
}  // namespace qvtest
