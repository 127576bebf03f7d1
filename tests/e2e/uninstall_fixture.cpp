/*
 * Installs the product, imitates browser use, runs the uninstaller and reads its log for the tests
 * built on this fixture. Clean runs before and after each test, so a test that stopped halfway
 * does not disturb the next one. A test installs first, then may add browser data, runs the
 * uninstaller and passes the result to the checks. The members share the paths for work, target,
 * user data and log, and Clean deletes through the same paths that the other steps write to.
 */
#include "tests/e2e/uninstall_fixture.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <regex>

namespace qvtest {

namespace {

const int kLinkFolders[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS, CSIDL_COMMON_DESKTOPDIRECTORY,
                            CSIDL_COMMON_PROGRAMS};
const wchar_t kArpCacheKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\Quillvane";
const wchar_t kBeaconKey[] = L"Software\\Quillvane\\BLBeacon";

}  // namespace

void UninstallerRun::SetUp() {
  // Set before Clean, which deletes this folder: with an empty path an earlier test's data would
  // stay.
  userData_ = fs::path(ShellFolder(CSIDL_LOCAL_APPDATA)) / L"Quillvane";
  Clean();
}

void UninstallerRun::TearDown() {
  Clean();
  std::error_code ignored;
  // Clean has just made the log folder again for a next run, so it must be removed once more here.
  fs::remove_all(log_.parent_path(), ignored);
}

void UninstallerRun::Clean() {
  std::error_code ignored;
  fs::remove_all(work_, ignored);
  fs::remove_all(log_.parent_path(), ignored);
  // Both the user's own and the common folders are cleared, since a test may install for either
  // scope.
  for (int id : kLinkFolders) fs::remove(fs::path(ShellFolder(id)) / L"Quillvane.lnk", ignored);
  fs::remove(fs::path(ShellFolder(CSIDL_FONTS)) / L"NotoEmoji.ttf", ignored);
  fs::remove_all(userData_, ignored);
  (void)SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quillvane");
  (void)SHDeleteKeyW(HKEY_CURRENT_USER, kArpCacheKey);
  ForgetProductRegistrations();
  fs::create_directories(log_.parent_path());  // a log file is created, its folder is not
}

void UninstallerRun::Install(bool allUsers) {
  MakePackage(work_ / L"package");
  // The installer reports success with exit code 1, not 0.
  RunResult run = RunInstaller(FullInstallArguments(target_, allUsers), work_ / L"package");
  ASSERT_EQ(1u, run.exitCode) << Narrow(ToText(run));
  ASSERT_TRUE(fs::exists(target_ / L"uninstall.exe"));
}

void UninstallerRun::UseBrowser() {
  WriteFile(userData_ / L"User Data" / L"Default" / L"Preferences", "{}");
  for (const wchar_t* key : {kArpCacheKey, kBeaconKey}) {
    HKEY created = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &created,
                                             nullptr));
    RegCloseKey(created);
  }
}

bool UninstallerRun::UserDataLeft() const {
  bool file = fs::exists(userData_ / L"User Data" / L"Default" / L"Preferences");
  bool key = KeyExists(HKEY_CURRENT_USER, kBeaconKey);
  // A mismatch fails the test but does not end it; the caller then gets the answer for the file.
  EXPECT_EQ(file, key) << "the data folder and the keys go together";
  return file;
}

void UninstallerRun::Register(const std::wstring& folder) {
  const std::wstring commandKey = std::wstring(kClientKey) + L"\\shell\\open\\command";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, commandKey.c_str(), 0, nullptr, 0, KEY_WRITE,
                                           nullptr, &key, nullptr));
  // The separator is added here, so `folder` comes without a trailing backslash: C:\x gives
  // "C:\x\chrome.exe" --single-argument %1.
  std::wstring command = L"\"" + folder + L"\\chrome.exe\" --single-argument %1";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

RunResult UninstallerRun::RunUninstall(const std::wstring& args, std::vector<Answer> answers, const fs::path& exe) {
  return RunFromItsFolder(exe.empty() ? target_ / L"uninstall.exe" : exe, args, std::move(answers));
}

DWORD UninstallerRun::ExpectSilentRun(const RunResult& run) {
  SCOPED_TRACE(Narrow(ToText(run)));
  EXPECT_TRUE(run.boxes.empty()) << "a silent uninstall shows no box";
  EXPECT_EQ(2u, run.processes.size());
  // The expectation above does not stop the function, so this return guards the two indexes below.
  if (run.processes.size() != 2) return run.exitCode;
  EXPECT_TRUE(run.processes[0].exited && run.processes[1].exited);
  EXPECT_GT(run.processes[0].exitOrder, run.processes[1].exitOrder) << "the first run ends after its copy";
  EXPECT_EQ(run.processes[1].exitCode, run.processes[0].exitCode) << "and returns the copy's code";
  return run.processes[0].exitCode;
}

std::vector<std::string> UninstallerRun::LogEvents() const {
  std::vector<std::string> events;
  std::string text = ReadFile(log_);
  // The stamp with its blank is 24 characters long: 10 for the date, 1 for T, 12 for the time, 1
  // blank. The cut below relies on that length.
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )");
  size_t start = 0;
  // `start` ends just past the last \r\n, so it equals the text's size only if nothing follows.
  // For "a\r\nb" it is 3 of 4: the check below fails and "b" is not returned as an event.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    events.push_back(line.size() >= 24 ? line.substr(24) : line);
  }
  EXPECT_EQ(text.size(), start) << "every line ends with \\r\\n";
  return events;
}

std::string UninstallerRun::LastLogEvent() const {
  std::vector<std::string> events = LogEvents();
  return events.empty() ? std::string("(no log)") : events.back();
}

bool UninstallerRun::LogHas(const std::string& text) const {
  for (const std::string& event : LogEvents()) {
    if (event.find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<fs::path> UninstallerRun::WatchedFolders() const {
  return {L"C:\\users", L"C:\\ProgramData", L"C:\\Program Files", L"C:\\Program Files (x86)",
          ShellFolder(CSIDL_FONTS), work_};
}

}  // namespace qvtest
