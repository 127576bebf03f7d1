/*
 * Builds sample packages on disk, runs the real programs against them and reads back what they
 * left, for the end-to-end tests. MakePackage copies the built programs from BinDir and writes
 * small data files; RunInstaller and RunFromItsFolder then fill a RunOptions for RunProgram, and
 * ReadTree, KeyExists and UninstallCopyFolders look at the outcome. The state shared between calls
 * is outside the process: files, environment variables and Wine's registry settings. A
 * WindowsVersion object must therefore exist before the program it should affect is started.
 */
#include "tests/e2e/package.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/wine_paths.h"

namespace qvtest {

namespace {
// Wine looks up these settings by executable file name, so each name needs its own key. The
// constructor and destructor of WindowsVersion walk this one list, so what is set is also removed.
const wchar_t* const kAppDefaults[] = {L"Software\\Wine\\AppDefaults\\quillvane_installer.exe",
                                      L"Software\\Wine\\AppDefaults\\uninstall.exe",
                                      L"Software\\Wine\\AppDefaults\\Quillvane-setup.exe"};
}

std::wstring ShellFolder(int id) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path))) return std::wstring();
  return path;
}

std::wstring DriveFromEnvironment(const char* name) {
  const char* drive = std::getenv(name);
  // The order matters: drive[1] is read only once drive[0] is known not to be the terminator.
  // "X:\data" yields "X:".
  if (drive == nullptr || drive[0] == 0 || drive[1] != ':') return std::wstring();
  return std::wstring(drive, drive + 2);
}

std::wstring TempFolder() {
  wchar_t folder[MAX_PATH] = {};
  DWORD length = GetTempPathW(MAX_PATH, folder);
  // GetTempPathW returns 0 on failure and the needed size when the buffer is too small; both give
  // an empty string.
  return std::wstring(folder, length < MAX_PATH ? length : 0);
}

ULONGLONG ProcessCreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(process, &created, &exited, &kernel, &user);
  // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High 1 and low
  // 2 give 4294967298.
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

DWORD StartAndKill(ULONGLONG* created) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION killed = {};
  // CreateProcessW may write into its command line, so this is a modifiable string; the quotes
  // keep a path with spaces in one piece.
  std::wstring command = L"\"" + (BinDir() / L"standin" / L"chrome.exe").wstring() + L"\"";
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &killed)) {
    return 0;
  }
  *created = ProcessCreationTime(killed.hProcess);
  TerminateProcess(killed.hProcess, 1);
  // TerminateProcess only requests the end, so wait up to ten seconds for it. The open handle
  // keeps the id from being reused until it is closed below.
  WaitForSingleObject(killed.hProcess, 10000);
  CloseHandle(killed.hThread);
  CloseHandle(killed.hProcess);
  return killed.dwProcessId;
}

std::vector<fs::path> UninstallCopyFolders() {
  std::vector<fs::path> folders;
  const std::wstring prefix = L"Quillvane-uninstall-";
  for (const auto& entry : fs::directory_iterator(TempFolder())) {
    std::wstring name = entry.path().filename().wstring();
    // The prefix has 20 characters, so a match has exactly 36; the comparison is case-sensitive.
    if (entry.is_directory() && name.size() == prefix.size() + 16 && name.compare(0, prefix.size(), prefix) == 0) {
      folders.push_back(entry.path());
    }
  }
  // Directory iteration has no guaranteed order; sorting lets two results be compared directly.
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::vector<std::wstring> UninstallCopyDifferences() {
  std::wstring temp = TempFolder();
  for (wchar_t& c : temp) c = towlower(c);
  std::vector<std::wstring> prefixes;
  for (const wchar_t* sign : {L"+ ", L"- ", L"~ "}) {
    for (const wchar_t* kind : {L"folder ", L"file "}) {
      prefixes.push_back(std::wstring(sign) + kind + temp + L"quillvane-uninstall-");
    }
  }
  return prefixes;
}

std::wstring DefaultFolder() {
  wchar_t programFiles[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableW(L"ProgramW6432", programFiles, MAX_PATH);
  // A length of MAX_PATH or more is the size needed, not the characters copied, so the buffer must
  // not be used then.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(programFiles, length) + L"\\Quillvane";
}

bool KeyExists(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  // A key that exists but cannot be opened for reading also counts as absent.
  if (RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

fs::path BinDir() {
  std::wstring dir = FolderFromEnvironment("QV_BIN_DIR");
  // The check is non-fatal because gtest's ASSERT macros need a function returning void.
  EXPECT_FALSE(dir.empty()) << "QV_BIN_DIR is not set";
  return fs::path(dir);
}

fs::path InstallerExe() { return BinDir() / L"quillvane_installer.exe"; }

void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // Binary mode keeps line ends as given, so ReadFile returns the same bytes.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  // A missing file and an empty one both come back as an empty string.
  text << in.rdbuf();
  return text.str();
}

// Nothing is cleared first: files from an earlier call at the same root stay unless overwritten,
// even when the new contents leave them out.
void MakePackage(const fs::path& root, const PackageContents& contents) {
  fs::create_directories(root);
  if (contents.productFolder) {
    fs::path product = root / L"Quillvane";
    fs::create_directories(product / L"locales");
    fs::copy_file(BinDir() / L"standin" / L"chrome.exe", product / L"chrome.exe",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(BinDir() / L"uninstall.exe", product / L"uninstall.exe",
                  fs::copy_options::overwrite_existing);
    WriteFile(product / L"version.txt", contents.marker);
    WriteFile(product / L"resources.pak", std::string(20000, 'r') + contents.marker);
    WriteFile(product / L"locales" / L"en-US.pak", "en-US " + contents.marker);
    WriteFile(product / L"locales" / L"de.pak", "de " + contents.marker);
    // An empty folder still gets an entry in ReadTree, so a comparison shows whether it was
    // carried over.
    fs::create_directories(product / L"MEIPreload" / L"empty");
    WriteFile(product / L"MEIPreload" / L"manifest.json", "{}");
    if (contents.payloadBytes > 0) WriteFile(product / L"payload.bin", std::string(contents.payloadBytes, 'p'));
  }
  if (contents.font) {
    WriteFile(root / L"NotoEmoji.ttf", "not a real font: the sample only needs the file");
  }
}

std::map<std::wstring, std::string> ReadTree(const fs::path& folder) {
  std::map<std::wstring, std::string> tree;
  std::error_code error;
  // A missing folder gives an empty map, and an error while advancing ends the walk with the
  // entries gathered so far.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::wstring relative = fs::relative(it->path(), folder).wstring();
    if (it->is_directory()) {
      tree[relative + L"\\"] = std::string();
    } else {
      tree[relative] = ReadFile(it->path());
    }
  }
  return tree;
}

// Leaves the result unjudged, so tests can also examine refusals and failures.
RunResult RunInstaller(const std::wstring& args, const fs::path& cwd, std::vector<Answer> answers) {
  RunOptions options;
  options.exe = InstallerExe().wstring();
  options.args = args;
  options.cwd = cwd.wstring();
  options.answers = std::move(answers);
  options.timeoutMs = 120000;
  return RunProgram(options);
}

std::wstring FullInstallArguments(const fs::path& target, bool allUsers) {
  // The option and its value are quoted together, so a target with spaces stays one argument.
  std::wstring args = L"--silent " + QuoteArgument(L"--path=" + target.wstring()) +
                      L" --install_emoji --shortcuts --ungoogled --classic_theme";
  if (allUsers) args += L" --system-level";
  return args;
}

RunResult RunFromItsFolder(const fs::path& exe, const std::wstring& args, std::vector<Answer> answers,
                           DWORD timeoutMs) {
  RunOptions options;
  options.exe = exe.wstring();
  options.args = args;
  options.cwd = exe.parent_path().wstring();
  options.answers = std::move(answers);
  options.timeoutMs = timeoutMs;
  RunResult run = RunProgram(options);
  // These checks do not stop the function: the caller gets the result even after a failure.
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut) << Narrow(ToText(run));
  return run;
}

void ExpectSilentSuccess(const RunResult& run) {
  SCOPED_TRACE(Narrow(ToText(run)));
  // Fatal checks come first because an exit code means something only for a program that started
  // and ended.
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(1u, run.exitCode);
  EXPECT_TRUE(run.boxes.empty());
}

WindowsVersion::WindowsVersion(const wchar_t* version) {
  for (const wchar_t* path : kAppDefaults) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             &key, nullptr));
    if (key == nullptr) continue;
    // REG_SZ data includes the terminator: "win10" takes (5 + 1) * 2 = 12 bytes.
    DWORD bytes = static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Version", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(version), bytes));
    RegCloseKey(key);
  }
}

WindowsVersion::~WindowsVersion() {
  // Earlier settings are not restored, so objects must not overlap: the first to go removes the
  // version for both.
  for (const wchar_t* path : kAppDefaults) RegDeleteKeyW(HKEY_CURRENT_USER, path);
}

}  // namespace qvtest
